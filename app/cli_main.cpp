// tunwick-cli: the batch of the window without a window, for scripts, home
// servers and machines without a desktop session.

#include "app/cli_console.h"
#include "app/cli_options.h"
#include "app/cli_run.h"
#include "app/cli_tools.h"
#include "app/version.h"
#include "core/model/records.h"
#include "core/platform/settings.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace tunwick;

int main(int argc, char *argv[])
{
    // First: a stop asked for at any moment is never lost.
    install_signal_handlers();
    // Resolve the settings folder first: a folder under the program's former
    // name is moved before the first log record creates the current one.
    try {
        settings_path();
    } catch (...) {
    }
    QCoreApplication app(argc, argv);
    register_meta_types();
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif

    const CliConsole console = terminal_console();
    const CliParseResult parsed = parse_cli_arguments(QCoreApplication::arguments().mid(1));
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

    return run_cli(parsed.options, console);
}
