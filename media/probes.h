#pragma once

#include "media/probe_error.h"
#include "media/tool_runner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace trimora {

// Properties of a file's first video stream.
struct VideoInfo {
    int width = 0;
    int height = 0;
    std::optional<double> fps; // empty for a rate with a zero denominator
    QString video_codec;
};


inline constexpr double fallback_keyframe_interval_s = 4.0;

// How much of the start of a file the keyframe interval is measured over.
inline constexpr double keyframe_sample_seconds = 60.0;

// The largest distance between neighbouring keyframes in the first minute or so (the
// stretch after the last keyframe there counting too); 4.0 when that cannot be measured.
double get_keyframe_interval(const QString &video_path, const Tools &tools);

// The first video stream's properties, or nothing when there is none or the probe fails.
std::optional<VideoInfo> get_video_info(const QString &video_path, const Tools &tools);

// The container's duration in seconds. Throws DurationError.
double get_video_duration(const QString &video_path, const Tools &tools);

// Throws the DurationError that says why a duration probe (cmd) did not succeed.
[[noreturn]] void throw_duration_failure(const QStringList &cmd, const ToolRun &run);

// True for the MPEG program and transport stream extensions, in any case.
bool is_mpeg_stream_format(const QString &extension);

// MP4, MOV, M4V, Matroska and WebM: containers whose index names every keyframe, so that
// a seek past every time (past_any_time_s) lands on the last one.
bool indexes_every_keyframe(const QString &extension);
inline constexpr double past_any_time_s = 1e9;

// Input options that FFmpeg and FFprobe need to read the file's picture times: MPEG
// streams leave the time of some pictures out, which the demuxer then works out from the
// pictures around them.
QStringList picture_time_options(const QString &path);

// The pure halves of the probes, over the tools' decoded output.
std::optional<VideoInfo> parse_video_info(const QByteArray &ffprobe_json);
// A stream's r_frame_rate: "num/den" rounded to hundredths (half to even on the exact
// double), a plain number as it is. Outer empty: unreadable; inner empty: undefined.
std::optional<std::optional<double>> parse_frame_rate(const QString &rate);
double round_to_hundredths(double value);
// The duration text trimmed and read as a number. Throws DurationError.
double parse_duration_output(const QString &ffprobe_output);

} // namespace trimora
