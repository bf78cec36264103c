/*
 * Compares yt-dlp version texts by their dotted numbers, picks the newest of several offers, and
 * reads versions from package folders, Python environments and executables run with "--version".
 * compare_ytdlp_versions and ytdlp_version_date both rest on version_numbers, which rejects any
 * text not shaped like a date-based version; newest_ytdlp and ytdlp_venv_site_packages build on
 * the comparison. probe_ytdlp_version shares a mutex-guarded cache keyed by absolute path, and an
 * entry is dropped once the file's size or modification time changes. ytdlp_update_hint and
 * js_runtime_hint turn a path and platform text into a command, and ytdlp_version_warnings joins
 * them to the version's age.
 */
#include "core/platform/ytdlp_versions.h"

#include "core/platform/paths.h"
#include "core/platform/platform.h"
#include "core/platform/process.h"
#include "core/platform/ytdlp_args.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace tunwick {

namespace {

// The numbers of a version ("2025.10.22" → 2025, 10, 22), or none for a text
// that is no version: at least year, month and day, all digits.
QList<qint64> version_numbers(const QString &version)
{
    // The anchors \A and \z cover the whole trimmed text, so "v2025.10.22" or "2025.10.22 (pip)"
    // yields none; at most nine digits a group always fit a qint64.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{4}(\\.[0-9]{1,9}){2,}\\z"));
    const QString text = version.trimmed();
    if (!pattern.match(text).hasMatch())
        return {};
    QList<qint64> numbers;
    for (const QString &part : text.split(QLatin1Char('.')))
        numbers << part.toLongLong();
    return numbers;
}

// The first word of the first line: "2025.10.22" of "2025.10.22\n".
QString first_word(const QString &text)
{
    // Trimming first keeps leading blank lines from making the first line empty: "\n2025.10.22
    // nightly\n" gives "2025.10.22".
    const QString line = text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.section(QLatin1Char(' '), 0, 0);
}

// The "major.minor" of the environment's Python from its pyvenv.cfg ("version = 3.11.9" gives
// "3.11"); empty when the file cannot be opened or has no such line.
QString python_version_of_venv(const QString &venv_dir)
{
    QFile config(QDir(venv_dir).filePath(QStringLiteral("pyvenv.cfg")));
    if (!config.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // MultilineOption lets ^ match at each line's start, and the first line with either key wins.
    static const QRegularExpression line(QStringLiteral("^\\s*(?:version|version_info)\\s*=\\s*([0-9]+)\\.([0-9]+)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(config.readAll()));
    if (!match.hasMatch())
        return {};
    return match.captured(1) + QLatin1Char('.') + match.captured(2);
}

// Only a space triggers quoting, for a path shown inside a shell command.
QString quoted_if_needed(const QString &path)
{
    return path.contains(QLatin1Char(' ')) ? QLatin1Char('"') + path + QLatin1Char('"') : path;
}

// The README's recipe: a Python environment of its own, kept current with pip.
QString venv_recipe(const QString &platform)
{
    // Windows gets the py launcher and %USERPROFILE%, every other platform python3 and ~.
    if (is_windows_platform(platform))
        return QStringLiteral("py -m venv %USERPROFILE%\\.local\\yt-dlp && "
                              "%USERPROFILE%\\.local\\yt-dlp\\Scripts\\pip install -U \"yt-dlp[default]\"");
    return QStringLiteral("python3 -m venv ~/.local/yt-dlp && ~/.local/yt-dlp/bin/pip install -U \"yt-dlp[default]\"");
}

// The answer of one probe with the file's size and modification time at that moment; the cache
// entry counts only while both still match.
struct ProbedVersion
{
    qint64 size = -1;
    QDateTime modified;
    QString version;
};

// Guards probed_versions, which lives for the whole process and is never cleared; the lock is held
// only for the lookup and the insert, not while yt-dlp runs.
QMutex probe_mutex;
QHash<QString, ProbedVersion> probed_versions;

} // namespace

int compare_ytdlp_versions(const QString &a, const QString &b)
{
    const QList<qint64> left = version_numbers(a);
    const QList<qint64> right = version_numbers(b);
    // With a non-version on either side: 0 when both are, -1 when only a is, 1 when only b is; ""
    // against "2025.10.22" gives 0 - 1 = -1.
    if (left.isEmpty() || right.isEmpty())
        return (left.isEmpty() ? 0 : 1) - (right.isEmpty() ? 0 : 1);
    // Compared as numbers, so "2025.9.30" is older than "2025.10.1", although text order says
    // otherwise.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A release is older than a nightly build of its own day ("….232816").
        const qint64 l = i < left.size() ? left[i] : -1;
        const qint64 r = i < right.size() ? right[i] : -1;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

QDate ytdlp_version_date(const QString &version)
{
    const QList<qint64> numbers = version_numbers(version);
    if (numbers.isEmpty())
        return {};
    // The pattern guarantees at least three numbers; an impossible date such as "2025.13.40" gives
    // an invalid QDate.
    return QDate(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]), static_cast<int>(numbers[2]));
}

int newest_ytdlp(const QList<YtdlpOffer> &offers)
{
    int best = -1;
    for (int i = 0; i < offers.size(); ++i) {
        // Strictly greater keeps the first of equal offers; an offer whose version is no version
        // is replaced by any later one that is.
        if (best < 0 || compare_ytdlp_versions(offers[i].version, offers[best].version) > 0)
            best = i;
    }
    return best;
}

QString ytdlp_package_version(const QString &package_dir)
{
    QFile file(QDir(package_dir).filePath(QStringLiteral("version.py")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Only a "__version__" at the very start of a line, in single or double quotes.
    static const QRegularExpression assignment(QStringLiteral("^__version__\\s*=\\s*['\"]([^'\"]+)['\"]"),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = assignment.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QString ytdlp_venv_site_packages(const QStringList &venv_dirs, const QString &python_version, const QString &platform)
{
    QList<YtdlpOffer> offers;
    for (const QString &dir : venv_dirs) {
        // The comparison is exact on the "major.minor" text, so a "3.11" environment never serves
        // a "3.12" Python.
        if (python_version_of_venv(dir) != python_version)
            continue;
        // Windows environments keep packages in Lib/site-packages; others in
        // lib/python<major.minor>/site-packages.
        const QString site = is_windows_platform(platform)
            ? QDir::cleanPath(dir + QStringLiteral("/Lib/site-packages"))
            : QDir::cleanPath(dir + QStringLiteral("/lib/python") + python_version + QStringLiteral("/site-packages"));
        const QString version = ytdlp_package_version(site + QStringLiteral("/yt_dlp"));
        if (!version.isEmpty())
            offers << YtdlpOffer{site, version};
    }
    // Offers follow the order of venv_dirs, so among equal versions the earlier directory wins.
    const int newest = newest_ytdlp(offers);
    return newest < 0 ? QString() : offers[newest].path;
}

QString probe_ytdlp_version(const QString &path, int timeout_ms)
{
    const QFileInfo info(path);
    const QString key = info.absoluteFilePath();
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    {
        // The scope ends the lock before the process runs, so other probes are not held up by it.
        QMutexLocker lock(&probe_mutex);
        const auto known = probed_versions.constFind(key);
        if (known != probed_versions.constEnd() && known->size == size && known->modified == modified)
            return known->version;
    }
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    const ProcessResult result = run_process(path, ytdlp_args({QStringLiteral("--version")}), options);
    QString version;
    // Only a clean, finished exit counts, and its first word must still pass version_numbers; any
    // other answer leaves version empty.
    if (result.started && !result.timed_out && !result.cancelled && result.exit_status == 0) {
        version = first_word(result.out);
        if (version_numbers(version).isEmpty())
            version.clear();
    }
    // A probe that was cut short says nothing about the file: ask again next time.
    if (!result.cancelled) {
        QMutexLocker lock(&probe_mutex);
        probed_versions.insert(key, ProbedVersion{size, modified, version});
    }
    return version;
}

QString ytdlp_update_hint(const QString &path, const QString &platform)
{
    const bool windows = is_windows_platform(platform);
    // Only platform texts starting with "linux" get Tunwick's tool fetcher; elsewhere the internal
    // module and the system's package fall back to the venv recipe.
    const bool tunwick_fetches = platform.startsWith(QLatin1String("linux"));
    // The order of the checks decides: internal module, Tunwick's copy, a pip beside the
    // executable, the system's package, Homebrew, and last yt-dlp's own "-U".
    if (path == INTERNAL_YTDLP)
        return tunwick_fetches ? TOOLS_UPDATE_COMMAND : venv_recipe(platform);
    // Tunwick's own copy: fetched again, verified, beside the one in use.
    if (QDir::fromNativeSeparators(path).contains(QLatin1String("/tools/yt-dlp/")))
        return TOOLS_UPDATE_COMMAND;
    const QString dir = QFileInfo(path).absolutePath();
    // A pip beside the executable marks a Python environment: "/opt/env/bin/yt-dlp" gives
    // "/opt/env/bin/pip install -U \"yt-dlp[default]\"".
    const QString pip = QDir(dir).filePath(windows ? QStringLiteral("pip.exe") : QStringLiteral("pip"));
    if (QFileInfo(pip).isFile())
        return quoted_if_needed(QDir::toNativeSeparators(pip)) + QStringLiteral(" install -U \"yt-dlp[default]\"");
    // Paths under /usr/local are left out of this case and reach the Homebrew check or the
    // self-update.
    if (!windows && path.startsWith(QLatin1String("/usr/")) && !path.startsWith(QLatin1String("/usr/local/")))
        // The system's package, which its own updater refuses to touch.
        return tunwick_fetches ? TOOLS_UPDATE_COMMAND : venv_recipe(platform);
    if (path.contains(QLatin1String("/homebrew/")) || path.contains(QLatin1String("/Cellar/")))
        return QStringLiteral("brew upgrade yt-dlp");
    return quoted_if_needed(QDir::toNativeSeparators(path)) + QStringLiteral(" -U");
}

QString js_runtime_hint(const QString &platform)
{
    if (is_windows_platform(platform))
        return QStringLiteral("winget install DenoLand.Deno");
    // Every platform other than Windows and those starting with "darwin", Linux included, gets
    // Tunwick's fetcher.
    if (platform.startsWith(QLatin1String("darwin")))
        return QStringLiteral("brew install deno");
    return TOOLS_UPDATE_COMMAND;
}

QStringList ytdlp_version_warnings(const QString &path, const QString &version, const QDate &today,
                                   bool js_runtime_found, const QString &platform)
{
    QStringList warnings;
    // Only the first word of the first line is read, so trailing text after the version is
    // ignored.
    const QString word = first_word(version);
    const QDate released = ytdlp_version_date(word);
    // A version with no date or an invalid today gives no warnings at all, not even the runtime
    // one.
    if (!released.isValid() || !today.isValid())
        return warnings;
    // The comparison is strict: a release exactly YTDLP_STALE_DAYS days old draws no warning, one
    // a day older does.
    const qint64 age = released.daysTo(today);
    if (age > YTDLP_STALE_DAYS)
        warnings << QStringLiteral("yt-dlp %1 is %2 days old; YouTube often breaks older versions. Update it: %3")
                        .arg(word, QLocale(QLocale::English).toString(age), ytdlp_update_hint(path, platform));
    // Compared by release date, so every release on or after YTDLP_JS_RUNTIME_SINCE asks for a
    // runtime.
    if (released >= YTDLP_JS_RUNTIME_SINCE && !js_runtime_found)
        warnings << QStringLiteral("yt-dlp %1 needs a JavaScript runtime for YouTube and finds no Deno. "
                                   "Install one: %2")
                        .arg(word, js_runtime_hint(platform));
    return warnings;
}

} // namespace tunwick
