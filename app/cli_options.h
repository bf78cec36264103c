#pragma once

// The command line of tunwick-cli: its options, their parsing and the help
// text. Pure functions; nothing here touches the terminal or the file system.

#include "core/model/run_options.h"
#include "core/platform/input_path.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

// Exit statuses of tunwick-cli.
inline constexpr int CLI_EXIT_ALL_DOWNLOADED = 0; // every track downloaded (a dry run: every track matched)
inline constexpr int CLI_EXIT_NOTHING_RAN = 1; // CSV error, preflight errors, fatal error, refused warning
inline constexpr int CLI_EXIT_USAGE = 2; // the command line could not be understood
inline constexpr int CLI_EXIT_INCOMPLETE = 4; // skipped or failed tracks, or tracks a YouTube limit left
inline constexpr int CLI_EXIT_INTERRUPTED = 130; // stopped with Ctrl-C

// Gains of the equalizer options, in decibels.
inline constexpr int CLI_GAIN_MIN = -15;
inline constexpr int CLI_GAIN_MAX = 15;
// The longest --max-wait, in minutes (a week).
inline constexpr int CLI_MAX_WAIT_LIMIT = 7 * 24 * 60;

struct CliOptions
{
    QString csv_path;
    QString out_dir;
    // --format, --m3u8, --no-m3u, --no-cover, --yt-dlp, --ffmpeg, --cookies,
    // --cookies-from-browser, --redownload, --include-skipped, --replaygain, --lyrics, --layout
    // and the equalizer's options. The filter chain stays empty unless an
    // equalizer option was given; then it is on, with every gain not given at 0.
    RunOptions run;
    std::optional<QString> playlist; // the run's playlist filter
    bool dry_run = false;
    // --sync: the files of tracks the CSV no longer lists go to the trash
    // after the run (with --dry-run they are only listed).
    bool sync = false;
    bool json = false;
    bool yes = false;
    bool update_check = true; // the daily look for a newer yt-dlp (--no-update-check)
    bool show_tools = false; // --tools with --update-tools: the report after the update
};

enum class CliAction
{
    Run,
    Help,
    Version,
    UpdateTools, // --update-tools: fetch or refresh Tunwick's own yt-dlp and Deno
    Tools, // --tools: the tools report
    UsageError,
};

struct CliParseResult
{
    CliAction action = CliAction::Run;
    CliOptions options;
    QString error; // what was wrong, for UsageError
};

// Parses the arguments that follow the program name. "--name value" and
// "--name=value" both work; "--" ends the options; --help and --version win
// over everything else, even over mistakes elsewhere on the line. --update-tools
// and --tools need no CSV and output folder, and take none.
CliParseResult parse_cli_arguments(const QStringList &arguments);

// An argument that names a path (CSV, OUTPUT_DIR, the value of --cookies,
// --yt-dlp or --ffmpeg): its index in the arguments and where its value
// begins ("--cookies=FILE": after the "=").
struct CliPathArgument
{
    qsizetype index = 0;
    qsizetype value_at = 0;
    bool operator==(const CliPathArgument &) const = default;
};
QList<CliPathArgument> cli_path_arguments(const QStringList &arguments);

// The CSV, the output folder and the cookies file as absolute paths, read
// as people give them (normalize_input_path: "~", quotes, file:// addresses,
// relative to the working folder).
void resolve_cli_paths(CliOptions &options, const InputPathContext &context);

// "Usage: tunwick-cli [OPTIONS] CSV OUTPUT_DIR"
QString cli_usage_line();

// The --help text: usage, every option, the JSON events and the exit statuses.
QString cli_help_text();

} // namespace tunwick
