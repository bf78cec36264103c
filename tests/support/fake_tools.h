#pragma once

// Helpers for the tests that run yt-dlp and FFmpeg: the small stand-in tools in
// tests/tools, the argument lists they record, and audio clips made with the
// real FFmpeg at test time.

#include <QList>
#include <QString>
#include <QStringList>

namespace tunwick::testing {

// The path of a stand-in tool in tests/tools ("fake-yt-dlp", "fake-ffmpeg").
QString fake_tool(const QString &name);

// Every yt-dlp run gets a private copy of the cookies file in a folder of its
// own; a recorded run shows that copy as this text, whatever its folder was.
inline const QString PRIVATE_COOKIES = QStringLiteral("<private copy of the cookies file>");

// text with the path of every such private copy replaced by PRIVATE_COOKIES.
QString with_private_cookies_named(const QString &text);

// args as yt-dlp receives them: the value of "--cookies" (or "--cookies=") is
// the private copy, PRIVATE_COOKIES.
QStringList with_private_cookies(const QStringList &args);

// The argument lists that a stand-in tool recorded in folder, in run order
// (private copies of a cookies file named PRIVATE_COOKIES).
QList<QStringList> recorded_runs(const QString &folder);

// Makes a clip of seconds of noise at path with the real ffmpeg; codec_args
// choose the encoder ("-c:a", "aac"). Returns false when ffmpeg failed.
bool make_noise_clip(const QString &path, double seconds, const QStringList &codec_args);

// The codec name of the first audio stream of path as ffprobe reports it, or "".
QString probe_audio_codec(const QString &path);

// Whether program can be found on PATH.
bool tool_on_path(const QString &program);

// The file names directly in folder, sorted.
QStringList file_names(const QString &folder);

// The text of app.log under the current HOME ("" when there is none).
QString read_app_log();

} // namespace tunwick::testing
