/*
 * Reads and writes state.json, the record of which version folder of the managed yt-dlp and Deno
 * is current, and turns that record into a program path. read_managed_tools_state parses
 * leniently: it drops any entry whose folder name fails is_valid_tool_folder, and any unreadable
 * or oversized file reads as nothing installed. write_managed_tools_state writes back only the
 * fields that are set. managed_tool_path reads the file again on each call and hands out a path
 * only when the folder is a real folder and the program a regular file.
 */
#include "core/platform/managed_tools.h"

#include "core/platform/platform.h"
#include "core/platform/safe_file.h"
#include "core/platform/settings.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tunwick {

namespace {

const QString STATE_FILE = QStringLiteral("state.json");
// state.json holds a few lines; anything larger is not ours.
constexpr qint64 MAX_STATE_BYTES = 64 * 1024;

// Missing keys read as empty strings, and an unparsable "installed" reads as an invalid QDateTime.
// A folder name that fails is_valid_tool_folder, including an absent one, empties the whole entry
// so is_set() is false. A bad "previous" only drops the rollback folder. Either way, no value such
// as "../x" is ever joined under tools/<tool>/.
ManagedTool tool_from(const QJsonObject &object)
{
    ManagedTool tool;
    tool.version = object.value(QStringLiteral("version")).toString();
    tool.folder = object.value(QStringLiteral("folder")).toString();
    tool.sha256 = object.value(QStringLiteral("sha256")).toString();
    tool.installed = QDateTime::fromString(object.value(QStringLiteral("installed")).toString(), Qt::ISODate);
    tool.previous = object.value(QStringLiteral("previous")).toString();
    tool.asset = object.value(QStringLiteral("asset")).toString();
    tool.note = object.value(QStringLiteral("note")).toString();
    if (!is_valid_tool_folder(tool.folder))
        return {};
    if (!tool.previous.isEmpty() && !is_valid_tool_folder(tool.previous))
        tool.previous.clear();
    return tool;
}

// "installed" is written in UTC ISO form. previous, asset and note are left out when empty;
// tool_from reads a missing key back as "".
QJsonObject object_of(const ManagedTool &tool)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), tool.version);
    object.insert(QStringLiteral("folder"), tool.folder);
    object.insert(QStringLiteral("sha256"), tool.sha256);
    object.insert(QStringLiteral("installed"), tool.installed.toUTC().toString(Qt::ISODate));
    if (!tool.previous.isEmpty())
        object.insert(QStringLiteral("previous"), tool.previous);
    if (!tool.asset.isEmpty())
        object.insert(QStringLiteral("asset"), tool.asset);
    if (!tool.note.isEmpty())
        object.insert(QStringLiteral("note"), tool.note);
    return object;
}

} // namespace

QString managed_tools_dir(const SettingsLocation &location)
{
    return QDir(settings_dir(location)).filePath(QStringLiteral("tools"));
}

QString managed_tools_dir()
{
    return managed_tools_dir(current_settings_location());
}

QString managed_program_name(const QString &tool, const QString &platform)
{
    return is_windows_platform(platform) ? tool + QStringLiteral(".exe") : tool;
}

bool is_valid_tool_folder(const QString &text)
{
    // The first character may not be a dot, so ".", ".." and hidden names fail, and a "/" is never
    // allowed. The whole name is 1 to 64 characters: "1.2.3-ab12" passes, while "../x" and "a/b"
    // fail.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}\\z"));
    return pattern.match(text).hasMatch();
}

// A default state comes back when tools_dir is empty, when read_regular_file refuses the file or
// it exceeds MAX_STATE_BYTES, or when the JSON is not an object. fromJson of broken JSON gives a
// null document, whose object() is empty.
ManagedToolsState read_managed_tools_state(const QString &tools_dir)
{
    ManagedToolsState state;
    if (tools_dir.isEmpty())
        return state;
    const FileRead read = read_regular_file(QDir(tools_dir).filePath(STATE_FILE), MAX_STATE_BYTES);
    if (!read.ok())
        return state;
    const QJsonObject root = QJsonDocument::fromJson(read.bytes).object();
    state.ytdlp = tool_from(root.value(MANAGED_YTDLP).toObject());
    state.deno = tool_from(root.value(MANAGED_DENO).toObject());
    state.last_update_check =
        QDateTime::fromString(root.value(QStringLiteral("last_update_check")).toString(), Qt::ISODate);
    state.latest_ytdlp = root.value(QStringLiteral("latest_ytdlp")).toString();
    return state;
}

// Unset entries, an invalid check time and an empty latest_ytdlp are skipped, so a default state
// is written as "{}". mkpath creates tools_dir first. Any error from replace_file_contents reaches
// the caller.
void write_managed_tools_state(const QString &tools_dir, const ManagedToolsState &state)
{
    QJsonObject root;
    if (state.ytdlp.is_set())
        root.insert(MANAGED_YTDLP, object_of(state.ytdlp));
    if (state.deno.is_set())
        root.insert(MANAGED_DENO, object_of(state.deno));
    if (state.last_update_check.isValid())
        root.insert(QStringLiteral("last_update_check"), state.last_update_check.toUTC().toString(Qt::ISODate));
    if (!state.latest_ytdlp.isEmpty())
        root.insert(QStringLiteral("latest_ytdlp"), state.latest_ytdlp);
    QDir().mkpath(tools_dir);
    replace_file_contents(QDir(tools_dir).filePath(STATE_FILE), QJsonDocument(root).toJson(QJsonDocument::Indented));
}

QString managed_tool_folder(const QString &tools_dir, const QString &tool, const QString &folder)
{
    return QDir(tools_dir).filePath(tool + QLatin1Char('/') + folder);
}

// Each call reads state.json afresh, so a newly installed version is seen at once. Any tool name
// other than MANAGED_DENO selects the yt-dlp entry.
std::optional<QString> managed_tool_path(const QString &tools_dir, const QString &tool, const QString &platform)
{
    if (tools_dir.isEmpty())
        return std::nullopt;
    const ManagedToolsState state = read_managed_tools_state(tools_dir);
    const ManagedTool &entry = tool == MANAGED_DENO ? state.deno : state.ytdlp;
    if (!entry.is_set())
        return std::nullopt;
    const QString folder = managed_tool_folder(tools_dir, tool, entry.folder);
    const QString program = QDir(folder).filePath(managed_program_name(tool, platform));
    // Ours, written by the installer: a link or anything else there is not.
    if (file_kind(folder) != FileKind::Folder || file_kind(program) != FileKind::Regular)
        return std::nullopt;
    return QDir::cleanPath(program);
}

} // namespace tunwick
