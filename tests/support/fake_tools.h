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

// The argument lists that a stand-in tool recorded in folder, in run order.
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
