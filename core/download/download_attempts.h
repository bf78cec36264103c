#pragma once

// What the M4A and MP3 downloads share: their optional arguments, the watch
// URLs and player clients, and the sequence of yt-dlp attempts (every watch URL
// with every client and option list, then the "ytsearch1:" fallback).

#include "core/model/records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tunwick {

// What a finished conversion hands to FinishFile.
struct FinishedAudio
{
    QString scratch_path; // the converted file, still under its scratch name
    double source_seconds = 0; // the source's length as FFmpeg read it (0 when unknown)
    // The watch address yt-dlp downloaded; empty when it found the video by
    // its own search (the "ytsearch1:" fallback).
    QString source_url;
    // The audio's ReplayGain values when DownloadOptions::measure_replaygain
    // asked for them and the measurement succeeded.
    std::optional<ReplayGain> replaygain;
    // For a video the text search found: why the matched video itself could
    // not be downloaded (its first attempt's error).
    QString direct_failure;
};

// Called with the finished conversion before it is renamed into place. It may
// check and tag the file; whatever it throws fails the download, and the
// earlier file under the final name stays.
using FinishFile = std::function<void(const FinishedAudio &audio)>;

struct AttemptOutcome;
// finish_file as the downloads call it for this outcome: a video found by the
// text search is handed over with the direct attempts' failure.
FinishFile finish_file_for(const FinishFile &finish_file, const AttemptOutcome &outcome);

// The named optional arguments of download_m4a and download_mp3.
struct DownloadOptions
{
    std::optional<QString> yt_dlp_bin; // absent or empty: ytdlp_path()
    std::optional<QString> ffmpeg_bin; // absent or empty: ffmpeg_path()
    std::optional<QStringList> extra_yt_dlp_args; // cookie options, then pacing options
    std::optional<AudioProcessingOptions> audio_processing;
    // The stem of the finished file; absent: output_stem(base_name).
    std::optional<QString> file_stem;
    // Runs on the converted file before it is renamed into place.
    FinishFile finish_file;
    // Measures the audio's loudness for ReplayGain inside the FFmpeg run that
    // converts it (the meter hears what the file gets) and hands the values
    // to finish_file.
    bool measure_replaygain = false;
};

// A player client that a fallback attempt may name, and what it needs.
struct FallbackClient
{
    QString name;
    QString since; // the first yt-dlp release that lists it
    QString sign_in_until; // up to this release (not included) it needs cookies; "" never
    bool needs_js_runtime = true; // solves YouTube's JavaScript challenge: needs Deno or the like
    bool takes_cookies = false; // uses the cookies it is given (others drop them)
};

// Every client a fallback attempt may name, in the order they are tried.
extern const QList<FallbackClient> FALLBACK_CLIENTS;

// The fallback clients for a yt-dlp of that version ("2026.08.19"; "" when it
// is not known: then none), with or without a JavaScript runtime at hand and
// cookies given. The first attempt of every target names no client, so that
// the running yt-dlp takes those it knows to work today; these follow only
// when it fails, and never one the version does not list, one that needs a
// runtime that is not there, or, with cookies, one that would drop them.
QStringList fallback_clients(const QString &ytdlp_version, bool js_runtime, bool cookies);

// "--extractor-args" and "youtube:player_client={client}".
QStringList _extractor_args(const QString &client);

// The options of one download attempt: which stream (format_options), then
// what every attempt shares — one video, written over what is there, with
// yt-dlp's retries and a socket timeout.
QStringList _attempt_options(const QStringList &format_options);

// The client names a yt-dlp run reported as unsupported in its output
// ("Skipping unsupported client tv" or, in newer releases, with quotes).
QStringList _unsupported_clients(const QString &output);

// clients less those that program (a yt-dlp path, or INTERNAL_YTDLP)
// reported as unsupported. The answer is kept per program file (a changed file
// is asked anew) for the life of the process, so a run asks each yt-dlp once.
QStringList _usable_clients(const QString &program, const QStringList &clients);
void _note_unsupported_clients(const QString &program, const QString &output);
// Forgets what every program reported (tests only).
void _forget_unsupported_clients();

// The watch URLs of a video, YouTube Music first, then YouTube.
QStringList _watch_urls(const QString &video_id);

// Where yt-dlp is told to write file_name (our own name, which holds nothing
// that yt-dlp expands) in folder. yt-dlp reads its "-o" value as a template:
// "%" starts a field (so the folder's "%" are doubled) and environment
// variables ("$HOME", "${X}") are expanded with no way to escape a "$". A folder
// with a "$" is therefore left out of the template: yt-dlp then runs in that
// folder and gets the bare name. Otherwise the template is absolute, so that a
// "--paths" in the user's yt-dlp configuration cannot move the file elsewhere.
struct YtdlpOutput
{
    QString output; // the "-o" value
    QString working_directory; // empty, or the folder when output is relative
};
YtdlpOutput _ytdlp_output(const QString &folder, const QString &file_name);

// One option list of the direct attempts and the words its log lines use.
struct AttemptOptions
{
    QStringList options;
    QString succeeded; // "primary succeeded"
    QString failed; // "primary failed"
};

struct AttemptPlan
{
    QString function; // the log lines' prefix: "download_m4a"
    QString program; // yt-dlp, or INTERNAL_YTDLP
    QStringList extra_args; // the caller's options, after the player client
    YtdlpOutput output;
    QString video_id;
    QString base_name; // unsanitized; the search text
    QList<AttemptOptions> lists; // the search uses the first
};

struct AttemptOutcome
{
    bool succeeded = false;
    QString latest_diagnostic;
    QString first_diagnostic; // the first direct attempt's: the matched video's own cause
    QString url; // the watch address of the attempt that succeeded; empty for a search
    bool from_search = false; // saved by the text search, not from the matched video
    // An attempt met YouTube's limit or bot check: the attempts stopped there,
    // so that a limited connection is asked nothing more.
    bool limited = false;
};

// Runs the direct attempts (for each watch URL: yt-dlp's own clients, then
// the usable fallback_clients, each with every option list), then, when all
// failed for a cause other than YouTube's limit or the network, the search
// attempts (the same clients, the first option list), and stops at the first
// success. An attempt that meets YouTube's limit or bot check ends the
// attempts at once (outcome.limited). A yt-dlp new enough for it is told
// which Deno to use (js_runtime_args). Logs every attempt.
AttemptOutcome _run_download_attempts(const AttemptPlan &plan);

// What failed attempts say: the first direct attempt's error (the matched
// video's own cause), then, when a later attempt said something else, that
// one after "Later attempts: ".
QString attempts_error_text(const AttemptOutcome &outcome);

// The yt-dlp and FFmpeg programs of a download: the given one, else the resolver's.
QString _ytdlp_program(const DownloadOptions &options);
QString _ffmpeg_program(const DownloadOptions &options);

// Creates folder with its missing parents and returns its absolute path;
// throws tunwick::Error when it cannot be created.
QString _prepare_folder(const QString &folder);

} // namespace tunwick
