/*
 * Turns the command line into a CliParseResult: an action, the options and the first usage error.
 * option_specs is the table of every long option and whether it takes a value. parse_cli_arguments
 * walks the arguments with it, splits "--name=value", and hands each option to apply_option, which
 * checks the value and writes it into CliOptions. Parsing goes on after an error, so --help and
 * --version still win, but only the first error is kept. cli_path_arguments walks the arguments
 * the same way to find where path values sit. resolve_cli_paths normalizes the paths once parsing
 * has succeeded.
 */
#include "app/cli_options.h"

#include "core/cookies/browsers.h"

namespace tunwick {

namespace {

// Whether an option takes the next argument, or the text after "=", as its value.
enum class Takes
{
    Flag,
    Value,
};

struct OptionSpec
{
    // The full name with its leading "--"; lookups compare it exactly.
    QString name;
    Takes takes;
};

const QList<OptionSpec> &option_specs()
{
    // Built once, on the first call; find_spec returns pointers into it that stay valid for the
    // rest of the program. --help, --version and --update-tools are here so they are recognized,
    // but the parse loop handles them instead of apply_option.
    static const QList<OptionSpec> specs = {
        {QStringLiteral("--format"), Takes::Value},
        {QStringLiteral("--m3u8"), Takes::Flag},
        {QStringLiteral("--no-m3u"), Takes::Flag},
        {QStringLiteral("--no-cover"), Takes::Flag},
        {QStringLiteral("--playlist"), Takes::Value},
        {QStringLiteral("--yt-dlp"), Takes::Value},
        {QStringLiteral("--ffmpeg"), Takes::Value},
        {QStringLiteral("--cookies"), Takes::Value},
        {QStringLiteral("--cookies-from-browser"), Takes::Value},
        {QStringLiteral("--bass"), Takes::Value},
        {QStringLiteral("--treble"), Takes::Value},
        {QStringLiteral("--gain"), Takes::Value},
        {QStringLiteral("--normalize"), Takes::Flag},
        {QStringLiteral("--replaygain"), Takes::Flag},
        {QStringLiteral("--lyrics"), Takes::Flag},
        {QStringLiteral("--layout"), Takes::Value},
        {QStringLiteral("--redownload"), Takes::Flag},
        {QStringLiteral("--include-skipped"), Takes::Flag},
        {QStringLiteral("--max-wait"), Takes::Value},
        {QStringLiteral("--dry-run"), Takes::Flag},
        {QStringLiteral("--sync"), Takes::Flag},
        {QStringLiteral("--json"), Takes::Flag},
        {QStringLiteral("--yes"), Takes::Flag},
        {QStringLiteral("--no-update-check"), Takes::Flag},
        {QStringLiteral("--update-tools"), Takes::Flag},
        {QStringLiteral("--tools"), Takes::Flag},
        {QStringLiteral("--help"), Takes::Flag},
        {QStringLiteral("--version"), Takes::Flag},
    };
    return specs;
}

// Exact, case-sensitive match with no abbreviations: "--Format" and "--form" are both unknown.
const OptionSpec *find_spec(const QString &name)
{
    for (const OptionSpec &spec : option_specs()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

// A value given as an empty text means "not given".
std::optional<QString> optional_text(const QString &value)
{
    // So "--playlist=" or an empty path argument leaves the setting unset instead of setting an
    // empty text.
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<int> parse_gain(const QString &value)
{
    bool ok = false;
    // Surrounding spaces are allowed, but "5dB" or "1.5" fails toInt, and any number outside
    // CLI_GAIN_MIN..CLI_GAIN_MAX is refused.
    const int gain = value.trimmed().toInt(&ok);
    if (!ok || gain < CLI_GAIN_MIN || gain > CLI_GAIN_MAX)
        return std::nullopt;
    return gain;
}

// The filter chain once an equalizer option was given: on, no loudness
// normalisation, every gain at 0 until its own option sets it.
AudioProcessingOptions &equalizer_on(AudioProcessingOptions &chain)
{
    // Reset only the first time, so the options add up: "--normalize --bass 3 --treble -2" keeps
    // normalize on and gives bass 3, treble -2 and volume 0.
    if (!chain.enabled)
        chain = AudioProcessingOptions{true, false, 0, 0, 0};
    return chain;
}

// Applies one option with its value (empty for a flag); returns the usage error, or "".
QString apply_option(CliOptions &options, const QString &name, const QString &value)
{
    if (name == QLatin1String("--format")) {
        // Case-insensitive and stored in lower case: "MP3" is kept as "mp3"; the error quotes the
        // value as given.
        const QString format = value.toLower();
        if (format != QLatin1String("m4a") && format != QLatin1String("mp3"))
            return QStringLiteral("--format must be m4a or mp3, not '%1'").arg(value);
        options.run.format = format;
    } else if (name == QLatin1String("--m3u8")) {
        options.run.write_m3u8 = true;
    } else if (name == QLatin1String("--no-m3u")) {
        options.run.write_m3u_plain = false;
    } else if (name == QLatin1String("--no-cover")) {
        options.run.embed_art = false;
    } else if (name == QLatin1String("--playlist")) {
        options.playlist = optional_text(value);
    } else if (name == QLatin1String("--yt-dlp")) {
        options.run.yt_dlp_path = optional_text(value);
    } else if (name == QLatin1String("--ffmpeg")) {
        options.run.ffmpeg_path = optional_text(value);
    } else if (name == QLatin1String("--cookies")) {
        options.run.cookies_file = optional_text(value);
    } else if (name == QLatin1String("--cookies-from-browser")) {
        if (value.isEmpty()) {
            // An empty value clears a browser given by an earlier --cookies-from-browser.
            options.run.cookies_browser.reset();
            return {};
        }
        // The browser id, then optionally ":" and a profile; split at the first ":".
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        // Only the browser part is trimmed and lowered, so "Firefox:work" is stored as
        // "firefox:work" with the profile left as given; an unknown browser's error quotes the
        // untrimmed part.
        const QString browser = (colon < 0 ? value : value.left(colon)).trimmed().toLower();
        if (!BROWSER_IDS.contains(browser))
            return QStringLiteral("--cookies-from-browser: unknown browser '%1' (one of %2)")
                .arg(colon < 0 ? value : value.left(colon), BROWSER_IDS.join(QStringLiteral(", ")));
        options.run.cookies_browser = colon < 0 ? browser : browser + value.mid(colon);
    } else if (name == QLatin1String("--bass") || name == QLatin1String("--treble")
               || name == QLatin1String("--gain")) {
        // --bass, --treble and --gain share one range check; the error names the option that
        // failed.
        const std::optional<int> gain = parse_gain(value);
        if (!gain)
            return QStringLiteral("%1 needs a whole number of decibels from %2 to %3, not '%4'")
                .arg(name)
                .arg(CLI_GAIN_MIN)
                .arg(CLI_GAIN_MAX)
                .arg(value);
        // Any gain turns the chain on first; the gain then goes to the one field its option names.
        AudioProcessingOptions &chain = equalizer_on(options.run.audio_processing);
        if (name == QLatin1String("--bass"))
            chain.bass_gain = gain;
        else if (name == QLatin1String("--treble"))
            chain.treble_gain = gain;
        else
            chain.volume_gain = gain;
    } else if (name == QLatin1String("--normalize")) {
        // Also turns the chain on, with every gain at 0 unless an earlier or later gain option
        // sets it.
        equalizer_on(options.run.audio_processing).normalize = true;
    } else if (name == QLatin1String("--replaygain")) {
        options.run.library.replaygain = true;
    } else if (name == QLatin1String("--lyrics")) {
        options.run.library.lyrics = true;
    } else if (name == QLatin1String("--layout")) {
        // folder_layout_from_text decides which spellings count; anything it refuses is a usage
        // error.
        const std::optional<FolderLayout> layout = folder_layout_from_text(value);
        if (!layout)
            return QStringLiteral("--layout must be playlist or artist-album, not '%1'").arg(value);
        options.run.library.layout = *layout;
    } else if (name == QLatin1String("--redownload")) {
        options.run.skip_downloaded = false;
    } else if (name == QLatin1String("--include-skipped")) {
        options.run.include_skipped = true;
    } else if (name == QLatin1String("--max-wait")) {
        bool ok = false;
        const int minutes = value.trimmed().toInt(&ok);
        // 0 is allowed and CLI_MAX_WAIT_LIMIT is the largest value; negatives and non-numbers are
        // refused.
        if (!ok || minutes < 0 || minutes > CLI_MAX_WAIT_LIMIT)
            return QStringLiteral("--max-wait needs a whole number of minutes from 0 to %1, not '%2'")
                .arg(CLI_MAX_WAIT_LIMIT)
                .arg(value);
        options.run.max_wait_minutes = minutes;
    } else if (name == QLatin1String("--dry-run")) {
        options.dry_run = true;
    } else if (name == QLatin1String("--sync")) {
        options.sync = true;
    } else if (name == QLatin1String("--json")) {
        options.json = true;
    } else if (name == QLatin1String("--yes")) {
        options.yes = true;
    } else if (name == QLatin1String("--no-update-check")) {
        options.update_check = false;
    } else if (name == QLatin1String("--tools")) {
        // Sets only the flag; parse_cli_arguments then turns it into the Tools action. A name that
        // matches no branch falls through and gives no error.
        options.show_tools = true;
    }
    return {};
}

} // namespace

CliParseResult parse_cli_arguments(const QStringList &arguments)
{
    CliParseResult result;
    QStringList positionals;
    QString error;
    bool help = false;
    bool version = false;
    bool update_tools = false;
    bool options_ended = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // After "--", a lone "-" and anything not starting with '-' are positionals; any other
        // single-dash argument but "-h" goes on to the lookup and is reported as an unknown
        // option.
        if (options_ended || argument == QLatin1String("-") || !argument.startsWith(QLatin1Char('-'))) {
            positionals << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            options_ended = true;
            continue;
        }
        if (argument == QLatin1String("-h")) {
            help = true;
            continue;
        }
        // Split at the first '=' only: "--playlist=a=b" gives the name --playlist and the value
        // "a=b".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        const OptionSpec *spec = find_spec(name);
        if (!spec) {
            // Only the first error is kept; later ones are dropped, and the loop goes on.
            if (error.isEmpty())
                error = QStringLiteral("unknown option '%1'").arg(name);
            continue;
        }
        QString value;
        if (spec->takes == Takes::Value) {
            if (equals >= 0) {
                value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it looks like: "--playlist --json" names the
                // playlist "--json" and leaves --json unset.
                value = arguments.at(++i);
            } else {
                if (error.isEmpty())
                    error = QStringLiteral("%1 needs a value").arg(name);
                continue;
            }
        } else if (equals >= 0) {
            if (error.isEmpty())
                error = QStringLiteral("%1 takes no value").arg(name);
            continue;
        }
        if (name == QLatin1String("--help")) {
            help = true;
            continue;
        }
        if (name == QLatin1String("--version")) {
            version = true;
            continue;
        }
        if (name == QLatin1String("--update-tools")) {
            update_tools = true;
            continue;
        }
        // Only the first problem sticks; an empty problem leaves an empty error empty.
        const QString problem = apply_option(result.options, name, value);
        if (error.isEmpty())
            error = problem;
    }

    // Help wins over everything, errors included: "--bogus --help" prints the help. Version comes
    // next.
    if (help) {
        result.action = CliAction::Help;
        return result;
    }
    if (version) {
        result.action = CliAction::Version;
        return result;
    }
    // --update-tools wins over --tools. Either is a usage error if any other option failed or any
    // positional was given.
    if (update_tools || result.options.show_tools) {
        if (error.isEmpty() && !positionals.isEmpty())
            error = QStringLiteral("%1 takes no CSV file or output folder")
                        .arg(update_tools ? QStringLiteral("--update-tools") : QStringLiteral("--tools"));
        if (error.isEmpty()) {
            result.action = update_tools ? CliAction::UpdateTools : CliAction::Tools;
            return result;
        }
        result.action = CliAction::UsageError;
        result.error = error;
        return result;
    }
    // Exactly two positionals, the CSV and the output folder, each checked only while no earlier
    // error was found.
    if (error.isEmpty() && positionals.size() < 2)
        error = positionals.isEmpty() ? QStringLiteral("the CSV file and the output folder are missing")
                                      : QStringLiteral("the output folder is missing");
    if (error.isEmpty() && positionals.size() > 2)
        error = QStringLiteral("unexpected argument '%1'").arg(positionals.at(2));
    // An empty argument, such as "" passed by a shell, is refused here before any path is
    // resolved.
    if (error.isEmpty() && (positionals.at(0).isEmpty() || positionals.at(1).isEmpty()))
        error = QStringLiteral("the CSV file and the output folder must not be empty");
    if (!error.isEmpty()) {
        result.action = CliAction::UsageError;
        result.error = error;
        return result;
    }
    // Reached only without an error; the options applied along the way are kept either way.
    result.options.csv_path = positionals.at(0);
    result.options.out_dir = positionals.at(1);
    return result;
}

// Mirrors the skipping of parse_cli_arguments so each recorded index points at the same argument.
// For each path value it records the argument's index and where the value starts in it:
// "--cookies=/x" gives offset 10, and a positional or a separate value gives 0. "--" ends the
// options here too.
QList<CliPathArgument> cli_path_arguments(const QStringList &arguments)
{
    static const QStringList path_options = {QStringLiteral("--cookies"), QStringLiteral("--yt-dlp"),
                                             QStringLiteral("--ffmpeg")};
    QList<CliPathArgument> paths;
    bool options_ended = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (options_ended || argument == QLatin1String("-") || !argument.startsWith(QLatin1Char('-'))) {
            paths.append({i, 0});
            continue;
        }
        if (argument == QLatin1String("--")) {
            options_ended = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        const OptionSpec *spec = find_spec(name);
        // Unknown options and flags take no value, so the next argument is still looked at, as in
        // parse_cli_arguments.
        if (!spec || spec->takes != Takes::Value)
            continue;
        const bool path = path_options.contains(name);
        if (equals >= 0) {
            if (path)
                paths.append({i, equals + 1});
        } else if (i + 1 < arguments.size()) {
            // Value options that are not paths still consume the next argument, so it is not taken
            // for a positional.
            ++i;
            if (path)
                paths.append({i, 0});
        }
    }
    return paths;
}

void resolve_cli_paths(CliOptions &options, const InputPathContext &context)
{
    options.csv_path = normalize_input_path(options.csv_path, context);
    options.out_dir = normalize_input_path(options.out_dir, context);
    if (options.run.cookies_file) {
        // The cookies file is resolved like the CSV and the output folder; a path that resolves to
        // "" becomes unset.
        const QString cookies = normalize_input_path(*options.run.cookies_file, context);
        options.run.cookies_file = cookies.isEmpty() ? std::nullopt : std::optional<QString>(cookies);
    }
}

QString cli_usage_line()
{
    // Also printed under each usage error by main.
    return QStringLiteral("Usage: tunwick-cli [OPTIONS] CSV OUTPUT_DIR");
}

QString cli_help_text()
{
    // The options and JSON events described here follow option_specs, apply_option and the json_*
    // events; a changed option or event needs its text changed here too.
    return cli_usage_line() + QStringLiteral(R"(
       tunwick-cli --update-tools | --tools

Turns a playlist export (CSV) into tagged audio files and playlists: every
track is searched on YouTube Music, the best confident match is downloaded
with yt-dlp, converted with FFmpeg and tagged, and the playlist files are
written into OUTPUT_DIR/<playlist name>/ at the end. Running it again on a
grown playlist fetches only the new tracks: a track whose file an earlier
run wrote into that folder, and which is still there, is kept as it is.

Before the run, yt-dlp, FFmpeg and the connection to YouTube Music are checked.
Errors stop there; warnings (and the notice that a large batch will be paced
slowly) are asked about when standard input is a terminal, and refused
otherwise unless --yes is given. When yt-dlp is missing, too old for YouTube
or without the JavaScript runtime (Deno) it needs, Tunwick offers to fetch its
own current yt-dlp and Deno from their official releases, verified, into
~/.local/share/tunwick/tools; asked the same way.

Options:
  --format m4a|mp3        output format (default: m4a)
  --m3u8                  also write a UTF-8 .m3u8 playlist (default: off)
  --no-m3u                do not write the .m3u playlist (written by default)
  --no-cover              do not embed the cover image in the files
  --playlist NAME         only the CSV rows of this playlist; also names the
                          playlist and its folder
  --yt-dlp PATH           the yt-dlp program to use (default: YTDLP_BIN /
                          YT_DLP_BIN, else the newest of Tunwick's own, the
                          in-process engine, ~/.local/yt-dlp and PATH)
  --ffmpeg PATH           the FFmpeg program to use (default: the packaged one,
                          FFMPEG_BIN, or found on PATH)
  --cookies FILE          hand this cookies.txt file to yt-dlp (wins over
                          --cookies-from-browser)
  --cookies-from-browser BROWSER[:PROFILE]
                          let yt-dlp read the cookies of a browser profile;
                          BROWSER is one of edge, chrome, firefox, brave,
                          opera, vivaldi
  --bass DB               equalizer: bass gain, -15 to 15 dB
  --treble DB             equalizer: treble gain, -15 to 15 dB
  --gain DB               equalizer: volume gain, -15 to 15 dB
  --normalize             loudness normalisation
                          (any of the four options above switches the
                          equalizer on; gains not given are 0)
  --replaygain            measure each file's loudness and write the tags
                          REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK
                          (the audio itself is not altered)
  --lyrics                ask LRCLIB (lrclib.net) for each track's lyrics:
                          synced lyrics go to a .lrc file beside the audio,
                          the text into its tags
  --layout playlist|artist-album
                          where the files go: the playlist's folder (default)
                          or OUTPUT_DIR/<album artist>/<album>/, one file per
                          track for every playlist; the playlists stay in
                          their folder and point to the files
  --redownload            search and download every track again, also those
                          whose files an earlier run left in the playlist
                          folder (by default they are kept and not fetched)
  --include-skipped       also search and download the tracks skipped with
                          Skip Song in the window (by default they are left
                          out, "Skipped by you"); a track downloaded so is
                          back for later runs too
  --max-wait MINUTES      when YouTube limits the connection, wait and try
                          again for at most this long (default 120; 0 ends
                          the run at the first limit that a slower pace does
                          not lift); then the run ends like a stop
  --dry-run               search and rank every track as a run would, print
                          the matches, download and write nothing
  --sync                  after the run, move the files of the tracks the
                          CSV no longer lists to the desktop's trash, with
                          their .lrc (deleted, and said so, only where there
                          is no trash); a file changed since its download or
                          still used by another playlist stays. With
                          --dry-run they are only listed. Without --sync the
                          summary only counts them
  --json                  print one JSON object per line instead of the
                          progress display (see below)
  --yes                   answer yes to every warning without asking (also
                          to fetching Tunwick's own yt-dlp and Deno)
  --no-update-check       skip the daily look for a newer yt-dlp release
                          that a run makes (one small request, at most once
                          a day; a newer release is offered, never installed
                          by itself)
  --update-tools          fetch or refresh Tunwick's own yt-dlp and Deno
                          (verified: yt-dlp's signed checksums, Deno's
                          checksum) and exit: 0 done or already current,
                          1 failed
  --tools                 print the tools report (yt-dlp version, age and
                          source, Tunwick's own copies, the JavaScript
                          runtime, FFmpeg) and exit 0
  -h, --help              print this help and exit
  --version               print the version and exit

Output:
  On a terminal a progress bar shows the current track and its status;
  otherwise one line is printed per finished track. The summary follows.
  With --json, standard output carries one object per line:
    {"event":"total","total":N}
    {"event":"status","row":R,"status":S}
    {"event":"warning","message":M}
    {"event":"waiting","row":R,"reason":W,"until":T,"message":M}
       (W: "YouTube limit", or "hourly budget" when the last hour holds
       the downloads YouTube allows; T: the local time of the next try,
       ISO 8601; "until":null when the wait is over)
    {"event":"result","row":R,"title":T,"artists":A,"downloaded":B,
     "from_text_search":B,
     "skipped":B,"file_path":P,"confidence":C,"error":E,
     "match":{"videoId":V,"title":T,"author":U,"source":S,"score":C},
     "options":[...candidates of the same shape...]}
    {"event":"departed","file_path":P,"lyrics_path":L,"action":A,"note":N}
       a track the CSV no longer lists. A: "listed" (without --sync, or
       with --dry-run), "trashed", "deleted" (there is no trash),
       "forgotten" (the file was already gone), "kept" (it stays, N says
       why) or "left" (the trash did not take it; asked again next time)
    {"event":"done","message":M,"done":N,"skipped":N,"failed":N,"new":N,
     "updated":N,"kept":N,"skipped_no_match":N,"skipped_by_you":N,
     "no_longer_in_playlist":N,"not_started":N}
       done counts new, updated and kept files; skipped both kinds
  Rows count from 0 in CSV order; absent values are null.

Ctrl-C stops after the track in progress and still writes the playlists;
a second Ctrl-C also ends the running download.

Exit status:
  0    every track was downloaded (a dry run: every track has a match)
  1    nothing could run: CSV error, preflight errors, fatal error, or a
       warning that was refused
  2    usage error
  4    the run finished with skipped or failed tracks, or ended with
       tracks left because YouTube kept limiting the connection
  130  interrupted with Ctrl-C
)");
}

} // namespace tunwick
