// tunwick-cli: the batch of the window without a window, for scripts, home
// servers and machines without a desktop session.

#include "app/cli_console.h"
#include "app/cli_options.h"
#include "app/cli_run.h"
#include "app/cli_tools.h"
#include "app/version.h"
#include "core/model/records.h"
#include "core/platform/settings.h"
#include "core/run/hourly_budget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace tunwick;

namespace {

// The arguments after the program name. On POSIX a path argument that is
// not valid UTF-8 (a name from a Latin-1 system, say) would reach Qt with
// U+FFFD in it and name another file: it is taken in its own bytes and
// reached through a link of aliases instead.
QStringList program_arguments(int argc, char *argv[], LocalPathAliases &aliases)
{
    QStringList arguments = QCoreApplication::arguments().mid(1);
#ifndef Q_OS_WIN
    if (arguments.size() != argc - 1)
        return arguments;
    QByteArray working_folder(4096, '\0');
    if (!::getcwd(working_folder.data(), static_cast<size_t>(working_folder.size())))
        working_folder = QFile::encodeName(QDir::currentPath());
    working_folder.truncate(qstrlen(working_folder.constData()));
    const QByteArray home = QFile::encodeName(QDir::homePath());
    for (const CliPathArgument &path : cli_path_arguments(arguments)) {
        const QByteArray raw(argv[path.index + 1]);
        const QByteArray absolute = normalize_input_path_bytes(raw.mid(path.value_at), home, working_folder);
        if (absolute.isEmpty() || is_valid_utf8(absolute))
            continue;
        arguments[path.index] = arguments.at(path.index).left(path.value_at) + aliases.path_for(absolute);
    }
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    Q_UNUSED(aliases);
#endif
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    // First: a stop asked for at any moment is never lost.
    install_signal_handlers();
    // Resolve the settings folder first: a folder under the program's former
    // name is moved before the first log record creates the current one.
    try {
        settings_path();
    } catch (...) { }
    QCoreApplication app(argc, argv);
    // Named in the User-Agent of the lyrics requests.
    QCoreApplication::setApplicationVersion(QLatin1String(APP_VERSION));
    register_meta_types();
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif

    const CliConsole console = terminal_console();
    LocalPathAliases aliases;
    const CliParseResult parsed = parse_cli_arguments(program_arguments(argc, argv, aliases));
    switch (parsed.action) {
    case CliAction::Help:
        console.write_out(cli_help_text());
        return CLI_EXIT_ALL_DOWNLOADED;
    case CliAction::Version:
        console.write_out(QStringLiteral("tunwick-cli %1\n").arg(QLatin1String(APP_VERSION)));
        return CLI_EXIT_ALL_DOWNLOADED;
    case CliAction::UsageError:
        console.write_err(QStringLiteral("tunwick-cli: %1\n%2\nTry 'tunwick-cli --help' for more information.\n")
                              .arg(parsed.error, cli_usage_line()));
        return CLI_EXIT_USAGE;
    case CliAction::UpdateTools:
        return run_update_tools(parsed.options, console);
    case CliAction::Tools:
        return run_tools_report(parsed.options, console);
    case CliAction::Run:
        break;
    }

    CliOptions options = parsed.options;
    resolve_cli_paths(options, current_input_path_context());
    // Runs of the window and of this program share the downloads of the last hour.
    options.run.budget_file = budget_state_path();
    return run_cli(options, console);
}
