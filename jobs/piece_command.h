#pragma once

#include "jobs/cut_plan.h"
#include "media/input_layout.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace trimora {

// Which of the input's streams go into an output of the given extension: every video,
// audio and subtitle stream in their order, and attachments and data streams where the
// container carries them. A MOV or MP4 timecode track is written anew from the timecode.
// Cover pictures are kept apart: FFmpeg drops them from any run that starts its output
// after the input's start, so they are copied by a run that does not.
struct StreamSelection {
    std::vector<int> mapped;           // input stream indexes, in order
    std::vector<int> covers;           // cover pictures the output holds, written last
    std::vector<InputStream> left_out; // what the output container cannot carry
};
StreamSelection select_streams(const InputLayout &layout, const QString &extension);

// Whether an output of the extension (any case) holds cover pictures: FFmpeg writes them
// into MP4 and M4V only; other muxers drop them or make them one-picture video tracks.
bool holds_cover_pictures(const QString &extension);

// The lines "- stream #2 (video, mjpeg, cover picture)" that name the streams.
QString stream_lines(const std::vector<InputStream> &streams);

// The text of the warning that names the streams a job leaves out.
QString left_out_streams_text(const std::vector<InputStream> &left_out, const QString &extension);

// A SMPTE timecode "HH:MM:SS:FF" moved on by the given number of seconds at an integer
// frame rate; nothing for drop-frame codes, other rates or unreadable texts.
std::optional<QString> shifted_timecode(const QString &timecode, const QString &frame_rate,
                                        double seconds);

// How far ahead of a keyframe the input is sought. Seeking in MPEG streams lands on
// whatever packet is near the time, and the keyframe's packets may be stored up to about
// a second away from their time; this leaves room for both.
inline constexpr double seek_lead_s = 5.0;
// Less than the distance between two pictures and more than the rounding of any time base
// finer than a picture: what is decoded from the keyframe on passes, nothing before it.
inline constexpr double keyframe_margin_s = 0.002;

// A time base such as "1/90000" as its two whole numbers, both above 0.
struct TimeBase {
    qint64 numerator = 0;
    qint64 denominator = 0;
};
std::optional<TimeBase> parse_time_base(const QString &text);

// The seconds of one tick of the clock a stream's packets have on their way into the
// output's muxer (of the lower-case extension): the input's, except that MP4 and MOV count
// sound in samples and other tracks by the denominator of their clock alone (the video's
// is kept as the input's with -video_track_timescale).
std::optional<double> output_seconds_per_tick(const InputStream &stream, const QString &lower);

// The options that give an output beginning with the piece its timecode, moved to the
// piece's start, or none where it cannot be moved exactly.
QStringList moved_timecode_arguments(const InputLayout &layout, const PlannedPiece &piece,
                                     const QString &extension);

// How a piece will be used: on its own, or copied once more (joined after others, or
// given its cover pictures).
struct PieceUse {
    bool joined = false;
};

// Whether the extension (any case) is one of MP4, MOV and M4V.
bool is_mov_family(const QString &extension);

// Output options that make Matroska writing cheaper, for an output of that extension.
QStringList matroska_speed_options(const QString &extension);

// The arguments that end an FFmpeg command writing the file at path (absolute, so that a
// name beginning with "-" or "file:" is still a file to FFmpeg). A file that is there and
// empty (a job's hidden output, made before the run) is written into without being
// truncated first: ext4 writes a file that was truncated to nothing and written again
// back to the disk as it is closed, in the closing run (80-150 ms of a run writing
// 600 MB here).
QStringList output_file_arguments(const QString &path);

// The command, with "-thread_queue_size 0" before each of its inputs where it has more
// than one. FFmpeg 5.1 reads each of several inputs on a thread of its own and hands every
// packet on through a queue, which is fast or slow by where the threads run (0.82-1.38 s
// for one merge here); without those threads, as 0 has it there, it reads the inputs in
// turn: 0.97-1.04 s for that merge, and a fifth to a quarter faster on a direct join of
// an MP4 or a Matroska join. The output is the same to the byte. FFmpeg 6 and later read
// every input on a thread of its own whatever the size, and take 0 for their default.
QStringList inputs_read_in_turn(QStringList cmd);

// One planned piece of the input to copy, with the selected streams, into output.
struct PieceCut {
    QString input = {};
    PlannedPiece piece = {};
    InputLayout layout = {};
    StreamSelection streams = {};
    QString output = {};
    PieceUse use = {};
};

// FFmpeg's arguments (without the program) that copy one planned piece of the input into
// output: it seeks ahead of the piece's keyframe and then drops what comes before it, so
// that the piece begins on that keyframe in every container, and leaves out the pictures
// that belong before the keyframe (open GOP), which could not be decoded after a join. A
// piece used on its own from the file's start carries the cover pictures too.
QStringList piece_cut_arguments(const PieceCut &cut);

} // namespace trimora
