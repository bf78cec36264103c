/*
 * Downloads, verifies and installs Tunwick's own yt-dlp and Deno under the tools folder, in one
 * versioned subfolder per tool. update_tools takes a cross-process lock, reads the managed-tools
 * state and runs install_ytdlp, then install_deno, with one HTTP session and that shared state.
 * Each installer fetches a checksum (for yt-dlp, a list verified with gpgv), downloads into a
 * StagingFolder, checks the SHA-256, runs the program for its version and refuses an older
 * release. switch_to then renames the folder into place, records it in the state file and runs it
 * once more, undoing the change on failure. A progress callback that returns false raises
 * UpdateCancelled, which update_tools turns into cancelled outcomes.
 */
#include "core/tools/tool_installer.h"

#include "core/platform/error.h"
#include "core/platform/hosts.h"
#include "core/platform/http.h"
#include "core/platform/js_runtime.h"
#include "core/platform/log.h"
#include "core/platform/managed_tools.h"
#include "core/platform/platform.h"
#include "core/platform/process.h"
#include "core/platform/safe_file.h"
#include "core/platform/ytdlp_args.h"
#include "core/platform/ytdlp_versions.h"
#include "core/tools/release_assets.h"
#include "core/tools/update_spec.h"
#include "core/tools/zip_entry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

namespace tunwick {

namespace {

// Thrown when the progress callback asks to stop.
struct UpdateCancelled
{
};

// These labels are both the "what" given to the progress callback and the label of each outcome
// line.
const QString YTDLP_LABEL = QStringLiteral("yt-dlp");
const QString DENO_LABEL = QStringLiteral("Deno");
// Another update (of another Tunwick) is waited for this long at most.
constexpr int LOCK_WAIT_MS = 5000;

// Whole mebibytes, rounded down but never below 1: 500 KiB gives "1" and 20.5 MiB gives "20".
QString megabytes(qint64 bytes)
{
    return QString::number(std::max<qint64>(1, bytes / (1024 * 1024)));
}

// Whether bytes begin like an HTML page ("<!DOCTYPE html", "<html", after
// a byte-order mark and white space), in any letter case.
bool looks_like_web_page(const QByteArray &bytes)
{
    // Only the first 512 bytes are examined, after a UTF-8 byte-order mark is dropped and white
    // space trimmed, so a large binary is never scanned in full.
    QByteArray head = bytes.left(512);
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    head = head.trimmed().toLower();
    return head.startsWith("<!doctype html") || head.startsWith("<html") || head.startsWith("<!--")
        || head.startsWith("<head");
}

// One file of a release, whole, within the options' limits; nothing when
// missing_is_none and the server has no such file (HTTP 404).
std::optional<QByteArray> fetch_file(HttpSession &session, const QString &url, const QString &file, qint64 max_bytes,
                                     const ToolsUpdateOptions &options, const QString &what,
                                     const ToolsUpdateProgressFn &progress, bool missing_is_none)
{
    // The idle and total timeouts come from options, and max_bytes is the caller's limit for this
    // kind of file.
    HttpRequest request;
    request.url = QUrl(url);
    request.headers = {{"User-Agent", "Tunwick"}};
    request.timeout_ms = options.idle_timeout_ms;
    request.total_timeout_ms = options.total_timeout_ms;
    request.max_body_bytes = max_bytes;
    // The lambda captures what and progress by reference; it is used only while session.request
    // runs within this call.
    if (progress)
        request.progress = [&](qint64 received, qint64 total) { return progress({what, received, total}); };
    // A first report with total -1 (unknown) lets the caller cancel before any connection is made.
    if (progress && !progress({what, 0, -1}))
        throw UpdateCancelled{};
    const HttpResponse response = session.request(request);
    // The checks run in this order: cancellation, size limit, timeout, a cut connection, then no
    // HTTP answer at all (status 0). The most specific cause is therefore the one reported.
    if (response.cancelled)
        throw UpdateCancelled{};
    if (response.too_large)
        throw Error(QStringLiteral("%1 is larger than %2 MB, more than this file can be; not taken")
                        .arg(file, megabytes(max_bytes)));
    if (response.timed_out)
        throw Error(QStringLiteral("%1 did not arrive in time (%2)").arg(file, response.error));
    if (response.connection_lost)
        throw Error(QStringLiteral("the download of %1 was cut short (%2)").arg(file, response.error));
    if (response.status == 0)
        throw Error(QStringLiteral("could not reach %1: %2").arg(request.url.host(), response.error));
    // Only a 404 can mean "no such file". Every other status except 200 is an error, even when
    // missing_is_none is set.
    if (response.status == 404 && missing_is_none)
        return std::nullopt;
    if (response.status != 200)
        throw Error(
            QStringLiteral("%1 answered HTTP %2 for %3").arg(request.url.host()).arg(response.status).arg(file));
    // GitHub has answered a release file with an error page and status 200:
    // no file of a release begins like one.
    if (looks_like_web_page(response.body))
        throw Error(QStringLiteral("GitHub answered with a web page instead of the file (%1)").arg(file));
    return response.body;
}

QByteArray fetch(HttpSession &session, const QString &url, const QString &file, qint64 max_bytes,
                 const ToolsUpdateOptions &options, const QString &what, const ToolsUpdateProgressFn &progress)
{
    // missing_is_none is false, so fetch_file either returns a value or throws, and the
    // dereference always has a value.
    return *fetch_file(session, url, file, max_bytes, options, what, progress, false);
}

// A folder of our own beside the versions, removed again unless it became one.
class StagingFolder
{
public:
    // mkpath creates the tool's folder. mkdir, not mkpath, fails when the scratch name already
    // exists, so an existing folder is never taken over.
    explicit StagingFolder(const QString &root)
        : _path(QDir(root).filePath(unique_scratch_name(QStringLiteral("staging")) + QStringLiteral(".partial")))
    {
        if (!QDir().mkpath(root) || !QDir().mkdir(_path))
            throw Error(QStringLiteral("cannot create a folder in %1").arg(QDir::toNativeSeparators(root)));
    }
    // Runs on every exit path, a thrown error included, so a failed update leaves no half-filled
    // folder unless release() was called.
    ~StagingFolder()
    {
        if (!_path.isEmpty())
            QDir(_path).removeRecursively();
    }
    // Copying is deleted because every copy would remove the same folder when destroyed.
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    QString path() const { return _path; }
    QString file(const QString &name) const { return QDir(_path).filePath(name); }
    // The folder is a version's now: it stays.
    void release() { _path.clear(); }

private:
    QString _path;
};

void write_program(const QString &path, const QByteArray &bytes, const QString &platform)
{
    // The execute bits are added to the permissions the written file already has; nothing is set
    // on Windows.
    replace_file_contents(path, bytes);
    if (!is_windows_platform(platform)) {
        QFile file(path);
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
}

// A yt-dlp is asked with its configuration files left unread, Deno plainly.
ProcessResult ask_version(const QString &program, int timeout_ms, bool ytdlp)
{
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    // Standard error is merged so that answer_text can quote what the program printed on either
    // stream.
    options.merge_error_into_output = true;
    const QStringList args{QStringLiteral("--version")};
    return run_process(program, ytdlp ? ytdlp_args(args) : args, options);
}

// Example: exit status 2 with output ending "error: bad flag" gives "exit status 2: error: bad
// flag". Only the last three lines are kept, squeezed to single spaces and cut at 300 characters.
// A program that did not start, timed out or crashed gives its error text instead.
QString answer_text(const ProcessResult &result)
{
    if (!result.started || result.timed_out || result.crashed)
        return result.error_text;
    const QString out = result.out.trimmed().section(QLatin1Char('\n'), -3).simplified();
    const QString status = QStringLiteral("exit status %1").arg(result.exit_status);
    return out.isEmpty() ? status : status + QStringLiteral(": ") + out.left(300);
}

// yt-dlp's answer to "--version": a release date, or "".
QString ytdlp_version_answer(const ProcessResult &result)
{
    if (!result.started || result.timed_out || result.cancelled || result.exit_status != 0)
        return {};
    // The candidate is the first word of the last output line, kept only when ytdlp_version_date
    // can read it; lines printed before it do not matter.
    const QString word = result.out.trimmed().section(QLatin1Char('\n'), -1).trimmed().section(QLatin1Char(' '), 0, 0);
    return ytdlp_version_date(word).isValid() ? word : QString();
}

QString deno_version_answer(const ProcessResult &result)
{
    // Any failed run gives "", which callers take to mean the program does not start.
    if (!result.started || result.timed_out || result.cancelled || result.exit_status != 0)
        return {};
    return deno_version_from_output(result.out);
}

ManagedTool &entry_of(ManagedToolsState &state, const QString &tool)
{
    // Any name other than MANAGED_DENO selects the yt-dlp entry.
    return tool == MANAGED_DENO ? state.deno : state.ytdlp;
}

// Removes the versions other than the current one and the one before it, and
// staging folders whose process is gone. Failures (a program still running
// on Windows) are left for the next update.
void remove_old_versions(const QString &root, const ManagedTool &entry)
{
    // Hidden entries are listed too. A folder named "tunwick-…" is removed only when
    // scratch_owner_pid gives a positive pid that is no longer running. Any other folder is
    // removed only when its name is a valid tool folder that is neither current nor previous;
    // everything else stays.
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = QDir(root).filePath(name);
        if (file_kind(path) != FileKind::Folder)
            continue;
        if (name.startsWith(QLatin1String("tunwick-"))) {
            const qint64 owner = scratch_owner_pid(name);
            if (owner > 0 && !process_is_running(owner))
                QDir(path).removeRecursively();
            continue;
        }
        if (is_valid_tool_folder(name) && name != entry.folder && name != entry.previous)
            QDir(path).removeRecursively();
    }
}

// Puts the checked folder in place as the current version of tool, keeps the
// one before it, and has the program answer once more from its place.
ToolUpdateOutcome switch_to(const ToolsUpdateOptions &options, const QString &tool, StagingFolder &staging,
                            const QString &version, const QString &sha256, ManagedToolsState &state,
                            const std::function<bool(const QString &)> &answers, const QString &asset = QString(),
                            const QString &note = QString())
{
    // The folder name joins the version and the first 12 hex digits of the sum: "1.46.0" with a
    // sum starting "0123456789ab" gives "1.46.0-0123456789ab". The name is checked before anything
    // moves.
    const QString root = QDir(options.tools_dir).filePath(tool);
    const QString folder = version + QLatin1Char('-') + sha256.left(12);
    if (!is_valid_tool_folder(folder))
        throw Error(QStringLiteral("the new %1 names an odd version: %2").arg(tool, version));
    const QString final_dir = QDir(root).filePath(folder);
    bool created = false;
    // A folder that already exists (same version and sum installed before) is reused, and the
    // staging folder is left for its destructor. created stays false, so an undo never removes a
    // folder this call did not make.
    if (file_kind(final_dir) == FileKind::Missing) {
        if (!QDir().rename(staging.path(), final_dir))
            throw Error(
                QStringLiteral("cannot move the new %1 into %2").arg(tool, QDir::toNativeSeparators(final_dir)));
        staging.release();
        created = true;
    } else if (file_kind(final_dir) != FileKind::Folder) {
        throw Error(QStringLiteral("%1 is in the way").arg(QDir::toNativeSeparators(final_dir)));
    }

    ManagedTool &entry = entry_of(state, tool);
    const ManagedTool before = entry;
    ManagedTool now;
    now.version = version;
    now.folder = folder;
    now.sha256 = sha256;
    now.installed = QDateTime::currentDateTimeUtc();
    // Reinstalling the folder that is already current keeps the old previous entry instead of
    // making the folder its own predecessor, so the rollback target survives.
    now.previous = before.folder != folder ? before.folder : before.previous;
    now.asset = asset;
    now.note = note;
    entry = now;
    // If the state write fails, the in-memory entry is restored and any folder made here is
    // removed before the error is passed on.
    try {
        write_managed_tools_state(options.tools_dir, state);
    } catch (...) {
        entry = before;
        if (created)
            QDir(final_dir).removeRecursively();
        throw;
    }

    const QString program = QDir(final_dir).filePath(managed_program_name(tool, options.platform));
    // The program is asked again from its final folder once the state names it. On failure the old
    // entry is written back; a second write failure is swallowed so that this error is the one
    // thrown.
    if (!answers(program)) {
        entry = before;
        try {
            write_managed_tools_state(options.tools_dir, state);
        } catch (...) { }
        if (created)
            QDir(final_dir).removeRecursively();
        throw Error(
            QStringLiteral("the new %1 did not answer once in place; the one before it is in use again").arg(tool));
    }
    // Pruning uses the new entry, so the current and previous folders survive and older ones are
    // removed.
    remove_old_versions(root, entry);
    log(QStringLiteral("tools: %1 %2 installed at %3").arg(tool, version, program));
    ToolUpdateOutcome outcome;
    outcome.attempted = true;
    outcome.ok = true;
    outcome.changed = true;
    outcome.version = version;
    outcome.path = program;
    outcome.asset = asset;
    outcome.note = note;
    return outcome;
}

// The current managed program of tool when it is still the file fetched with that sum.
std::optional<QString> current_if_same(const ToolsUpdateOptions &options, const ManagedToolsState &state,
                                       const QString &tool, const QString &sha256)
{
    // Compares only the recorded sum. managed_tool_path can still give nothing, and then the
    // caller installs again.
    const ManagedTool &entry = tool == MANAGED_DENO ? state.deno : state.ytdlp;
    if (!entry.is_set() || entry.sha256 != sha256)
        return std::nullopt;
    return managed_tool_path(options.tools_dir, tool, options.platform);
}

// An update only goes forward: a release older than the installed program
// (a validly signed but outdated one that a server offers again) is refused,
// and the installed one stays. Going back is a person's own choice: the
// folder kept for a rollback, named as the program to run (README, "Tunwick's
// own yt-dlp and Deno").
void refuse_older(const ToolsUpdateOptions &options, const ManagedToolsState &state, const QString &tool,
                  const QString &label, const QString &offered, int (*compare)(const QString &, const QString &))
{
    const ManagedTool &entry = tool == MANAGED_DENO ? state.deno : state.ytdlp;
    // There is nothing to compare when no version is recorded or the recorded program is not
    // found. An equal version passes; only a strictly older one is refused.
    if (!entry.is_set() || entry.version.isEmpty() || !managed_tool_path(options.tools_dir, tool, options.platform))
        return;
    if (compare(offered, entry.version) < 0)
        throw Error(QStringLiteral("the release offered (%1 %2) is older than the installed %1 %3; an update never "
                                   "goes back")
                        .arg(label, offered, entry.version));
}

// changed is not set here, unlike in switch_to, so outcome_line reports the tool as already
// current.
ToolUpdateOutcome already_current(const QString &version, const QString &path)
{
    ToolUpdateOutcome outcome;
    outcome.attempted = true;
    outcome.ok = true;
    outcome.version = version;
    outcome.path = path;
    return outcome;
}

// The signed SHA2-256SUMS of one yt-dlp release (tag "" for the latest),
// verified with gpgv and kept in the staging folder. Nothing when
// missing_is_none and the release has no such list (HTTP 404).
std::optional<QByteArray> signed_sums(const ToolsUpdateOptions &options, HttpSession &session,
                                      const ToolsUpdateProgressFn &progress, const StagingFolder &staging,
                                      const QString &tag, bool missing_is_none)
{
    // An empty tag gives the latest release's addresses. Any other tag gives that release's
    // addresses and is also named in messages.
    const auto url_of = [&tag](const QString &file) {
        return tag.isEmpty() ? ytdlp_release_file_url(file) : ytdlp_tag_file_url(tag, file);
    };
    const auto named = [&tag](const QString &file) {
        return tag.isEmpty() ? file : QStringLiteral("%1 of yt-dlp %2").arg(file, tag);
    };
    const std::optional<QByteArray> sums =
        fetch_file(session, url_of(YTDLP_SUMS), named(YTDLP_SUMS), options.max_small_bytes, options, YTDLP_LABEL,
                   progress, missing_is_none);
    // The signature is fetched only after the list exists; with missing_is_none, either file
    // missing gives nothing.
    if (!sums)
        return std::nullopt;
    const std::optional<QByteArray> signature =
        fetch_file(session, url_of(YTDLP_SUMS_SIGNATURE), named(YTDLP_SUMS_SIGNATURE), options.max_small_bytes, options,
                   YTDLP_LABEL, progress, missing_is_none);
    if (!signature)
        return std::nullopt;
    // Both files are written to the staging folder because gpgv reads files. options.gpgv is
    // dereferenced here, so callers must check it first.
    replace_file_contents(staging.file(YTDLP_SUMS), *sums);
    replace_file_contents(staging.file(YTDLP_SUMS_SIGNATURE), *signature);
    verify_detached_signature(*options.gpgv, options.key, staging.file(YTDLP_SUMS_SIGNATURE), staging.file(YTDLP_SUMS),
                              options.version_timeout_ms);
    // Returns the same bytes gpgv checked, not a second download.
    return sums;
}

// The yt-dlp to install: which release (tag, "" for the latest), which of
// its files, the signed list that vouches for that file, and why it is not
// simply the latest zipimport program.
struct YtdlpChoice
{
    // Empty for the latest release.
    QString tag;
    QString asset;
    QByteArray sums;
    QString standalone; // asset, when it is a standalone build
    QString note;
};

// Reads the latest release's _update_spec against the python3 that would run
// the zipimport program (Linux's): a Python it pins to an older release gets
// that release when its signed list can be had; a Python too old for those,
// or none, gets the standalone build on x86_64. Anywhere else, and when no
// line applies, the latest release's usual program.
YtdlpChoice choose_ytdlp(const ToolsUpdateOptions &options, HttpSession &session, const ToolsUpdateProgressFn &progress,
                         const StagingFolder &staging, const QByteArray &latest_sums)
{
    // Every non-Linux platform takes the latest release's usual asset, with no further download.
    const QString usual = ytdlp_asset_name(options.platform);
    const YtdlpChoice latest{QString(), usual, latest_sums, QString(), QString()};
    if (!options.platform.startsWith(QLatin1String("linux")))
        return latest;
    const bool standalone_here = options.cpu_arch == QLatin1String("x86_64");
    const auto standalone = [&](const QString &why) {
        // The standalone build needs a line in the latest signed list, since that line is what its
        // download is checked against.
        if (!checksum_for(latest_sums, YTDLP_STANDALONE_LINUX))
            throw Error(QStringLiteral("%1 has no line for %2, which this machine needs because %3")
                            .arg(YTDLP_SUMS, YTDLP_STANDALONE_LINUX, why));
        log(QStringLiteral("tools: yt-dlp's standalone build, because %1").arg(why));
        return YtdlpChoice{QString(), YTDLP_STANDALONE_LINUX, latest_sums, YTDLP_STANDALONE_LINUX,
                           QStringLiteral("because ") + why};
    };

    // Read only to choose: when the signed list names it, it must be that file.
    const std::optional<QByteArray> spec =
        fetch_file(session, ytdlp_release_file_url(YTDLP_UPDATE_SPEC), YTDLP_UPDATE_SPEC, options.max_small_bytes,
                   options, YTDLP_LABEL, progress, true);
    // A missing spec (404) leaves spec empty, which later makes lock empty and so picks the latest
    // release.
    if (spec) {
        if (const std::optional<QString> listed = checksum_for(latest_sums, YTDLP_UPDATE_SPEC)) {
            const QString actual = sha256_hex(*spec);
            if (actual != *listed)
                throw Error(QStringLiteral("the SHA-256 of %1 (%2) does not match its line in %3 (%4)")
                                .arg(YTDLP_UPDATE_SPEC, actual, YTDLP_SUMS, *listed));
        }
    }

    const QString python3 =
        options.python3.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : options.python3;
    // When python3 gives no answer, started chooses the reason: a python3 that ran but did not
    // answer, or none at all.
    const PythonIdentity python = probe_python(python3, options.python_timeout_ms);
    if (!python.answered) {
        log(QStringLiteral("tools: python3 for yt-dlp: %1").arg(python.error));
        if (!standalone_here)
            return latest;
        return standalone(python.started ? QStringLiteral("python3 does not answer")
                                         : QStringLiteral("there is no python3"));
    }
    const QString identifier = zip_identifier(python);
    const QString lock = spec ? ytdlp_update_lock(*spec, identifier) : QString();
    // An empty lock, from a missing spec or no line that applies, means the latest release.
    if (lock.isEmpty())
        return latest;
    // Example: version "3.8.10" gives "Python 3.8.10". Without a version, the first two words of
    // the system text are used.
    const QString on_python = python.version.isEmpty() ? python.system.section(QLatin1Char(' '), 0, 1)
                                                       : QStringLiteral("Python ") + python.version;
    log(QStringLiteral("tools: %1 pins \"%2\" to yt-dlp %3").arg(YTDLP_UPDATE_SPEC, identifier, lock));
    // The pinned release's own signed list replaces the latest one, and the asset stays the usual
    // zipimport program.
    if (const std::optional<QByteArray> sums = signed_sums(options, session, progress, staging, lock, true))
        return YtdlpChoice{lock, usual, *sums, QString(),
                           QStringLiteral("the newest release that runs on %1").arg(on_python)};
    log(QStringLiteral("tools: yt-dlp %1 has no signed %2").arg(lock, YTDLP_SUMS));
    if (!standalone_here)
        return latest;
    return standalone(QStringLiteral("python3 (%1) is too old for the releases Tunwick can verify").arg(on_python));
}

ToolUpdateOutcome install_ytdlp(const ToolsUpdateOptions &options, HttpSession &session,
                                const ToolsUpdateProgressFn &progress, ManagedToolsState &state)
{
    if (!options.gpgv)
        throw Error(QStringLiteral("gpgv is not installed, so yt-dlp's signature cannot be checked "
                                   "(install the gpgv package)"));
    StagingFolder staging(QDir(options.tools_dir).filePath(MANAGED_YTDLP));
    // Staging is created before any fetch so that signed_sums can write the list and signature
    // into it. missing_is_none is false, so the dereference always has a value.
    const QByteArray latest_sums = *signed_sums(options, session, progress, staging, QString(), false);
    const YtdlpChoice choice = choose_ytdlp(options, session, progress, staging, latest_sums);
    const QString &asset = choice.asset;
    // The expected sum comes from the chosen release's list, which for a pinned tag is that
    // release's list, not the latest.
    const std::optional<QString> expected = checksum_for(choice.sums, asset);
    if (!expected)
        throw Error(QStringLiteral("%1 has no line for %2").arg(YTDLP_SUMS, asset));
    if (const auto current = current_if_same(options, state, MANAGED_YTDLP, *expected)) {
        QFile file(*current);
        // Besides the recorded sum, the file on disk is hashed again. Nothing is downloaded only
        // when it still matches, and the staging folder is removed on return.
        if (file.open(QIODevice::ReadOnly) && sha256_hex(file.readAll()) == *expected) {
            ToolUpdateOutcome outcome = already_current(state.ytdlp.version, *current);
            outcome.asset = choice.standalone;
            outcome.note = choice.note;
            return outcome;
        }
    }

    // A pinned tag downloads from its own release; otherwise the latest is used.
    const QString url = choice.tag.isEmpty() ? ytdlp_release_file_url(asset) : ytdlp_tag_file_url(choice.tag, asset);
    QByteArray program = fetch(session, url, asset, options.max_ytdlp_bytes, options, YTDLP_LABEL, progress);
    const QString actual = sha256_hex(program);
    if (actual != *expected)
        throw Error(QStringLiteral("the SHA-256 of %1 (%2) does not match its line in %3 (%4)")
                        .arg(asset, actual, YTDLP_SUMS, *expected));
    // Whichever file it was, it is "yt-dlp" in its folder and runs as a program.
    const QString staged = staging.file(managed_program_name(MANAGED_YTDLP, options.platform));
    write_program(staged, program, options.platform);
    // The downloaded bytes are no longer needed once written, so they are freed before the program
    // runs.
    program.clear();

    // The version comes from running the staged file, so the recorded version is the one the
    // program itself reports.
    const ProcessResult answer = ask_version(staged, options.version_timeout_ms, true);
    const QString version = ytdlp_version_answer(answer);
    if (version.isEmpty())
        throw Error(QStringLiteral("the new yt-dlp does not start (%1)").arg(answer_text(answer)));
    // The no-downgrade check needs the program's own answer, so it runs only after the program has
    // started.
    refuse_older(options, state, MANAGED_YTDLP, YTDLP_LABEL, version, &compare_ytdlp_versions);
    const int timeout = options.version_timeout_ms;
    // The lambda captures only the timeout by value, so nothing it uses can go out of scope while
    // switch_to calls it on the final path.
    return switch_to(
        options, MANAGED_YTDLP, staging, version, actual, state,
        [timeout](const QString &path) { return !ytdlp_version_answer(ask_version(path, timeout, true)).isEmpty(); },
        choice.standalone, choice.note);
}

ToolUpdateOutcome install_deno(const ToolsUpdateOptions &options, HttpSession &session,
                               const ToolsUpdateProgressFn &progress, ManagedToolsState &state)
{
    // An unsupported system fails before any network use.
    const QString asset = deno_asset_name(options.platform, options.cpu_arch);
    if (asset.isEmpty())
        throw Error(
            QStringLiteral("Deno has no release for this system (%1, %2)").arg(options.platform, options.cpu_arch));
    const QString sum_file = asset + QStringLiteral(".sha256sum");
    const QByteArray sum_text = fetch(session, deno_release_file_url(sum_file), sum_file, options.max_small_bytes,
                                      options, DENO_LABEL, progress);
    // The sum file needs only one run of 64 hex digits anywhere in it.
    const std::optional<QString> expected = first_sha256(sum_text);
    if (!expected)
        throw Error(QStringLiteral("%1 holds no SHA-256").arg(sum_file));
    // Returns on the recorded sum alone, before a staging folder exists, so an up-to-date Deno
    // downloads no archive and creates no folder.
    if (const auto current = current_if_same(options, state, MANAGED_DENO, *expected))
        return already_current(state.deno.version, *current);

    StagingFolder staging(QDir(options.tools_dir).filePath(MANAGED_DENO));
    QByteArray archive = fetch(session, deno_release_file_url(asset), asset, options.max_deno_archive_bytes, options,
                               DENO_LABEL, progress);
    const QString actual = sha256_hex(archive);
    if (actual != *expected)
        throw Error(
            QStringLiteral("the SHA-256 of %1 (%2) does not match %3 (%4)").arg(asset, actual, sum_file, *expected));
    const QString name = managed_program_name(MANAGED_DENO, options.platform);
    QByteArray program;
    try {
        // Only the entry named like the managed program is taken, within max_deno_bytes. Errors
        // are prefixed with the archive's name.
        program = unpack_single_entry(archive, name, options.max_deno_bytes);
    } catch (const Error &error) {
        throw Error(QStringLiteral("%1: %2").arg(asset, error.message()));
    }
    archive.clear();
    const QString staged = staging.file(name);
    write_program(staged, program, options.platform);
    program.clear();

    const ProcessResult answer = ask_version(staged, options.version_timeout_ms, false);
    const QString version = deno_version_answer(answer);
    if (version.isEmpty())
        throw Error(QStringLiteral("the new Deno does not start (%1)").arg(answer_text(answer)));
    // The minimum DENO_MIN_VERSION is checked before the no-downgrade rule, both against the
    // staged program's own answer.
    if (compare_dotted_versions(version, DENO_MIN_VERSION) < 0)
        throw Error(QStringLiteral("Deno %1 is older than %2, the oldest yt-dlp takes").arg(version, DENO_MIN_VERSION));
    refuse_older(options, state, MANAGED_DENO, DENO_LABEL, version, &compare_dotted_versions);
    const int timeout = options.version_timeout_ms;
    // Deno is recorded without an asset or a note.
    return switch_to(options, MANAGED_DENO, staging, version, actual, state, [timeout](const QString &path) {
        return !deno_version_answer(ask_version(path, timeout, false)).isEmpty();
    });
}

QString outcome_line(const QString &label, const ToolUpdateOutcome &outcome)
{
    // A success takes one of four forms: installed or already current, each with or without the
    // sentence from ytdlp_choice_text.
    if (!outcome.ok)
        return QStringLiteral("%1 not updated: %2").arg(label, outcome.error);
    // Not simply the latest release: one sentence says which and why.
    const QString choice = ytdlp_choice_text(outcome.asset, outcome.note);
    if (!choice.isEmpty()) {
        if (outcome.changed)
            return QStringLiteral("Installed %1 %2%3 (%4)")
                .arg(label, outcome.version, choice, QDir::toNativeSeparators(outcome.path));
        return QStringLiteral("%1 %2 is already current%3").arg(label, outcome.version, choice);
    }
    if (outcome.changed)
        return QStringLiteral("%1 %2 installed (%3)")
            .arg(label, outcome.version, QDir::toNativeSeparators(outcome.path));
    return QStringLiteral("%1 %2 is already current").arg(label, outcome.version);
}

} // namespace

ToolsUpdateOptions current_tools_update_options()
{
    // Only the fields taken from the location context and the CPU are filled. Limits, timeouts and
    // the choice of tools keep the defaults of ToolsUpdateOptions.
    const LocationContext context = current_location_context();
    ToolsUpdateOptions options;
    options.tools_dir = context.tools_dir;
    options.platform = context.platform;
    options.cpu_arch = QSysInfo::currentCpuArchitecture();
    options.gpgv = gpgv_program(context);
    options.key = release_key(context);
    return options;
}

ToolsUpdateResult update_tools(const ToolsUpdateOptions &options, const ToolsUpdateProgressFn &progress)
{
    ToolsUpdateResult result;
    // Marks both tools as attempted with the same error, wanted or not, adds one summary line and
    // returns a copy of result. result.ok keeps its default.
    const auto fail_all = [&](const QString &why) {
        for (ToolUpdateOutcome *outcome : {&result.ytdlp, &result.deno}) {
            outcome->attempted = true;
            outcome->error = why;
        }
        result.lines << QStringLiteral("Tools not updated: %1").arg(why);
        return result;
    };
    // The checks run from cheapest to costliest: the folder, the configured origin, the platform,
    // then the lock, so a refusal never waits on another instance.
    if (options.tools_dir.isEmpty() || !QDir().mkpath(options.tools_dir))
        return fail_all(
            QStringLiteral("cannot create the tools folder %1").arg(QDir::toNativeSeparators(options.tools_dir)));
    // A refused release address is told before anything is fetched, or even connected to.
    const QString origin_refusal = github_origin_refusal();
    if (!origin_refusal.isEmpty())
        return fail_all(origin_refusal);
    // Verifying yt-dlp's signature on Windows and macOS is planned (ARCHITECTURE.md), not built.
    if (!options.platform.startsWith(QLatin1String("linux")))
        return fail_all(QStringLiteral("Tunwick fetches its own yt-dlp and Deno only on Linux so far; install a "
                                       "current yt-dlp and Deno yourself"));
    QLockFile lock(QDir(options.tools_dir).filePath(QStringLiteral("update.lock")));
    lock.setStaleLockTime(0); // stale only when its process is gone, however long an update takes
    // tryLock waits up to LOCK_WAIT_MS. The lock is released when lock goes out of scope on
    // return.
    if (!lock.tryLock(LOCK_WAIT_MS))
        return fail_all(QStringLiteral("another Tunwick is updating the tools right now; try again when it is done"));

    // state is read once and shared, so the yt-dlp step's changes are still in memory when the
    // Deno step writes the state file.
    ManagedToolsState state = read_managed_tools_state(options.tools_dir);
    HttpSession session;
    const struct
    {
        bool wanted;
        QString label;
        ToolUpdateOutcome *outcome;
        ToolUpdateOutcome (*install)(const ToolsUpdateOptions &, HttpSession &, const ToolsUpdateProgressFn &,
                                     ManagedToolsState &);
    } steps[] = {{options.ytdlp, YTDLP_LABEL, &result.ytdlp, &install_ytdlp},
                 {options.deno, DENO_LABEL, &result.deno, &install_deno}};
    bool ok = true;
    // Steps run in the listed order, yt-dlp first. Once a step is cancelled, later wanted steps
    // are marked cancelled without running.
    for (const auto &step : steps) {
        if (!step.wanted)
            continue;
        if (result.cancelled) {
            step.outcome->attempted = true;
            step.outcome->error = QStringLiteral("cancelled");
            ok = false;
            continue;
        }
        // Any other exception becomes the outcome's error text through error_message.
        try {
            *step.outcome = step.install(options, session, progress, state);
        } catch (const UpdateCancelled &) {
            result.cancelled = true;
            step.outcome->attempted = true;
            step.outcome->error = QStringLiteral("cancelled");
        } catch (...) {
            step.outcome->attempted = true;
            step.outcome->error = error_message(std::current_exception());
        }
        // Any outcome that is not ok, cancelled or failed, clears ok and is logged. Every step
        // that ran or was cancelled adds one line.
        if (!step.outcome->ok) {
            ok = false;
            log(QStringLiteral("tools: %1 not updated: %2").arg(step.label, step.outcome->error));
        }
        result.lines << outcome_line(step.label, *step.outcome);
    }
    // ok is true when every wanted step succeeded, and also when no tool was wanted.
    result.ok = ok;
    return result;
}

} // namespace tunwick
