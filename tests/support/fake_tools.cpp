#include "support/fake_tools.h"

#include "core/platform/log.h"
#include "core/platform/process.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tunwick::testing {

QString fake_tool(const QString &name)
{
    // TUNWICK_TEST_TOOLS_DIR is a compile-time definition holding the tools folder.
    return QStringLiteral(TUNWICK_TEST_TOOLS_DIR) + QLatin1Char('/') + name;
}

QString with_private_cookies_named(const QString &text)
{
    // The leading part matches everything back to a '|' or '=', so
    // "--cookies=/tmp/tunwick-cookies-12-Ab3/cookies.txt" keeps its "--cookies=" and only the path
    // is replaced.
    static const QRegularExpression copy(QStringLiteral("[^|=]*/tunwick-cookies-[0-9]+-[A-Za-z0-9]+/cookies\\.txt"));
    QString named = text;
    named.replace(copy, PRIVATE_COOKIES);
    return named;
}

QStringList with_private_cookies(const QStringList &args)
{
    QStringList expected = args;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // A "--cookies" with no following argument is left unchanged.
        if (expected.at(i) == QLatin1String("--cookies") && i + 1 < expected.size())
            expected[i + 1] = PRIVATE_COOKIES;
        else if (expected.at(i).startsWith(QLatin1String("--cookies=")))
            expected[i] = QStringLiteral("--cookies=") + PRIVATE_COOKIES;
    }
    return expected;
}

QList<QStringList> recorded_runs(const QString &folder)
{
    QList<QStringList> runs;
    // Runs are read as run-1, run-2 and so on; the first file that cannot be opened ends the list.
    for (int n = 1;; ++n) {
        QFile file(QDir(folder).filePath(QStringLiteral("run-%1").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            break;
        QStringList args;
        const QList<QByteArray> parts = file.readAll().split('\0');
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) // the last part follows the final NUL
            args.append(with_private_cookies_named(QString::fromUtf8(parts.at(i))));
        runs.append(args);
    }
    return runs;
}

bool make_noise_clip(const QString &path, double seconds, const QStringList &codec_args)
{
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("anoisesrc=d=%1:a=0.2").arg(seconds)};
    args << codec_args << path;
    const ProcessResult result = run_process(QStringLiteral("ffmpeg"), args);
    // Success needs all three: ffmpeg started, exited with 0, and left the file.
    return result.started && result.exit_status == 0 && QFile::exists(path);
}

QString probe_audio_codec(const QString &path)
{
    const ProcessResult result =
        run_process(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     QStringLiteral("a:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
                     QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    // Any nonzero exit gives an empty string; otherwise the trailing newline is trimmed off.
    return result.exit_status == 0 ? result.out.trimmed() : QString();
}

bool tool_on_path(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QStringList file_names(const QString &folder)
{
    // Hidden files are included; "." and ".." are not.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString read_app_log()
{
    QFile file(log_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace tunwick::testing
