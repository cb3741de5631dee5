#pragma once

#include "media/input_layout.h"
#include "media/keyframe_index.h"
#include "media/probes.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace trimora {

// One video, audio or subtitle stream as FFprobe describes it. Texts FFprobe leaves
// out are empty, numbers 0.
struct StreamInfo {
    QString type; // "video", "audio" or "subtitle"
    QString codec;
    QString profile;
    QString time_base; // "1/12800"
    // Video.
    int width = 0;
    int height = 0;
    std::optional<double> fps; // as VideoInfo::fps: empty for a zero denominator
    QString pixel_format;
    // Audio.
    int sample_rate = 0;
    int channels = 0;
    QString channel_layout;
    // A cover picture, which FFprobe lists as a video stream of one picture.
    bool attached_picture = false;
};

// Every video, audio and subtitle stream of a file in file order, and its duration.
// Other kinds (data, attachments) are not listed.
struct MediaStreams {
    std::vector<StreamInfo> streams;
    std::optional<double> duration_s; // empty when FFprobe gives none that can be read
    // Every stream by its index, data and attachments too, and the timecode, from the
    // same run; empty when FFprobe gave no stream indexes.
    InputLayout layout;
    // Its timing as probe_piece_timing reads it, where the same run read it
    // (probe_streams_and_timing).
    std::optional<PieceTiming> timing = std::nullopt;
    // The kind of its first video picture in the order pictures are stored, where it was
    // read beside the streams (H.264 and HEVC).
    std::optional<KeyframeKind> first_picture = std::nullopt;

    // The first video stream that is no cover picture, in the shape get_video_info gives;
    // nothing without one.
    std::optional<VideoInfo> video_info() const;
};

// One FFprobe run over the file; nothing when FFprobe finds no media in it or its
// output cannot be read. Throws ProbeError when FFprobe itself failed (not found, could
// not start, crashed, hung), which says nothing about the file.
std::optional<MediaStreams> probe_streams(const QString &path, const Tools &tools);

// The same, from the one FFprobe run, with the length where the file's packets end (see
// probe_piece_timing, for a file about planned_length_s long) in place of the length the
// container declares. Throws DurationError when that cannot be read.
std::optional<MediaStreams> probe_streams_and_length(const QString &path, double planned_length_s,
                                                     const Tools &tools);

// probe_streams (without a planned length) or probe_streams_and_length, of FFprobe's input
// argument as it stands (a protocol URL that reads a file) rather than of a path, run
// with the options given.
std::optional<MediaStreams> probe_input_streams(const QString &input,
                                                std::optional<double> planned_length_s,
                                                const Tools &tools,
                                                const RunOptions &options = probe_options());

// probe_streams, and for an MP4, MOV, M4V, Matroska or WebM file its timing from the same
// run: its first seconds, and its packets from the last keyframe on, where a seek past
// every time lands in such a file. The timing is left out where the packets end more than
// a second away from the duration the file declares (where the seek lands elsewhere, or the
// file is cut short), and for other files.
std::optional<MediaStreams> probe_streams_and_timing(const QString &path, const Tools &tools);

// The pure half: FFprobe's JSON for the entries probe_streams asks for.
std::optional<MediaStreams> parse_stream_probe(const QByteArray &ffprobe_json);

} // namespace trimora
