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
struct StreamSelection {
    std::vector<int> mapped;           // input stream indexes, in order
    std::vector<InputStream> left_out; // what the output container cannot carry
};
StreamSelection select_streams(const InputLayout &layout, const QString &extension);

// The text of the warning that names the streams a job leaves out.
QString left_out_streams_text(const std::vector<InputStream> &left_out, const QString &extension);

// A SMPTE timecode "HH:MM:SS:FF" moved on by the given number of seconds at an integer
// frame rate; nothing for drop-frame codes, other rates or unreadable texts.
std::optional<QString> shifted_timecode(const QString &timecode, const QString &frame_rate,
                                        double seconds);

// How a piece will be used: on its own, or joined after others.
struct PieceUse {
    bool joined = false;
};

// Whether the extension (any case) is one of MP4, MOV and M4V.
bool is_mov_family(const QString &extension);

// Output options that make Matroska writing cheaper, for an output of that extension.
QStringList matroska_speed_options(const QString &extension);

// FFmpeg's arguments (without the program) that copy one planned piece of the input into
// output: it seeks ahead of the piece's keyframe and then drops what comes before it, so
// that the piece begins on that keyframe in every container, and leaves out the pictures
// that belong before the keyframe (open GOP), which could not be decoded after a join.
QStringList piece_cut_arguments(const QString &input, const PlannedPiece &piece,
                                const InputLayout &layout, const StreamSelection &streams,
                                const QString &output, const PieceUse &use = {});

} // namespace trimora
