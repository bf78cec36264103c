/*
 * Finds the release a given Python can run by reading yt-dlp's update spec, and asks a python3 for
 * the identifier that the spec's patterns are matched against. probe_python runs a small script
 * and keeps the last line it prints. zip_identifier prefixes that line with "zip ", and
 * ytdlp_update_lock scans the spec for the first applicable version tag.
 */
#include "core/tools/update_spec.h"

#include "core/platform/process.h"

#include <QRegularExpression>
#include <QStringList>

namespace tunwick {

namespace {

// yt-dlp's own system_identifier(), written for every Python 3 (no f-strings).
const QString IDENTIFIER_SCRIPT = QStringLiteral(
    "import platform, ssl, sys\n"
    "impl = platform.python_implementation()\n"
    "if impl == 'PyPy' and hasattr(sys, 'pypy_version_info'):\n"
    "    impl += ' version %d.%d.%d' % sys.pypy_version_info[:3]\n"
    "libc = []\n"
    "try:\n"
    "    libc = platform.libc_ver()\n"
    "except OSError:\n"
    "    pass\n"
    "print('Python {} ({} {} {}) - {} ({}{})'.format(platform.python_version(), impl, platform.machine(),\n"
    "      platform.architecture()[0], platform.platform(), ssl.OPENSSL_VERSION,\n"
    "      ', ' + ' '.join(libc) if libc else ''))\n");

// yt-dlp's _VERSION_RE, whole: "2026.10.21", "2022.08.18.36".
bool is_version_tag(const QString &tag)
{
    // Anchored at both ends: "1.2" passes, while "1.", ".2" and a named tag such as "nightly" do
    // not.
    static const QRegularExpression version(QStringLiteral("\\A(?:[0-9]+\\.)*[0-9]+\\z"));
    return version.match(tag).hasMatch();
}

// Python's re.match: the pattern from the start of text, not to its end.
bool matches_from_start(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(pattern);
    // A pattern the regex engine rejects never matches, so its line is skipped instead of failing
    // the whole spec.
    if (!expression.isValid())
        return false;
    // Anchored at offset 0 with no end anchor, so "zip Python 3\.9" matches the whole identifier
    // "zip Python 3.9.18 (…)".
    return expression.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
        .hasMatch();
}

} // namespace

QString ytdlp_update_lock(const QByteArray &spec, const QString &identifier, const QString &repository)
{
    // str.splitlines(): \n, \r\n and \r all end a line.
    const QStringList lines =
        QString::fromUtf8(spec).split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")), Qt::KeepEmptyParts);
    // Decided over the whole spec before any matching, because one lockV2 line anywhere makes
    // every plain lock line count for nothing.
    bool version2 = false;
    for (const QString &line : lines)
        version2 = version2 || line.startsWith(QLatin1String("lockV2 "));
    const QString v2_prefix = QStringLiteral("lockV2 ") + repository + QLatin1Char(' ');
    for (const QString &line : lines) {
        QString rest;
        if (version2) {
            // Lines of another repository are skipped; with the default repository the prefix is
            // "lockV2 yt-dlp/yt-dlp ".
            if (!line.startsWith(v2_prefix))
                continue;
            rest = line.mid(v2_prefix.size());
        } else {
            if (!line.startsWith(QLatin1String("lock ")))
                continue;
            rest = line.mid(5);
        }
        // line.split(' ', 2 or 3): the tag, then the pattern with any spaces it holds.
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        // A tag with no pattern after it gives no rule, so the line is skipped.
        if (space < 0)
            continue;
        const QString tag = rest.left(space);
        const QString pattern = rest.mid(space + 1);
        if (!matches_from_start(pattern, identifier))
            continue;
        // A matching line whose tag is no version number is passed over, and later lines are still
        // tried.
        if (is_version_tag(tag))
            return tag;
    }
    return {};
}

PythonIdentity probe_python(const QString &python3, int timeout_ms)
{
    PythonIdentity identity;
    if (python3.isEmpty()) {
        identity.error = QStringLiteral("there is no python3");
        return identity;
    }
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    const ProcessResult result = run_process(python3, {QStringLiteral("-c"), IDENTIFIER_SCRIPT}, options);
    // Only the last line of trimmed standard output is kept, so any earlier lines do not matter.
    const QString line = result.out.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    identity.started = result.started;
    if (!result.started || result.timed_out || result.crashed) {
        identity.error = result.error_text;
        return identity;
    }
    if (result.exit_status != 0 || !line.startsWith(QLatin1String("Python "))) {
        // The last line of standard error, whitespace collapsed and cut to 200 characters, gives
        // the reason when there is one.
        const QString said = result.err.trimmed().section(QLatin1Char('\n'), -1).simplified().left(200);
        identity.error = QStringLiteral("python3 answered with exit status %1%2")
                             .arg(result.exit_status)
                             .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
        return identity;
    }
    identity.answered = true;
    identity.system = line;
    static const QRegularExpression version(QStringLiteral("\\APython ([0-9]+\\.[0-9]+)"));
    // "Python 3.10.12 (CPython …)" gives "3.10"; an answer of another shape leaves version empty.
    identity.version = version.match(line).captured(1);
    return identity;
}

QString zip_identifier(const PythonIdentity &python)
{
    return QStringLiteral("zip ") + python.system;
}

QString ytdlp_choice_text(const QString &asset, const QString &note)
{
    QString text;
    // With asset "A" and note "N" the text is ", its standalone build (A), N"; each part brings
    // its own leading comma.
    if (!asset.isEmpty())
        text += QStringLiteral(", its standalone build (%1)").arg(asset);
    if (!note.isEmpty())
        text += QStringLiteral(", ") + note;
    return text;
}

} // namespace tunwick
