#pragma once

#include "jobs/cut_plan.h"
#include "jobs/piece_command.h"
#include "media/input_layout.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace trimora {

// The planned pieces of one input, to be copied straight into one output by a single
// FFmpeg run: a concat list names the input once per piece, each entry seeking ahead of
// its piece, and a filter on every stream keeps exactly the packets that a cut of that
// piece keeps and moves them to where the piece lies in the output. Nothing is written
// but the output.
//
// The entries lie far apart on the concat list's clock (each gets a stretch longer than
// the whole input), so every packet shows by its time which piece it was read for,
// wherever its entry's seek landed.
struct DirectJoinInput {
    QString input_path;
    std::vector<PlannedPiece> pieces;
    MeasuredInput input;
    StreamSelection streams;
};

// Whether an output of the input's extension can be made so at all, before its packets
// are read: MP4, MOV, M4V, Matroska and WebM, whose packets all carry their times, with at
// most one video stream (no cover picture counted) and every stream's clock the one its
// packets keep in the output.
bool suits_direct_join(const InputLayout &layout, const StreamSelection &streams,
                       const QString &extension);

// What of the input plan_direct_join needs to have read, in seconds on the input's own
// clock. Timing: around each piece's start and its end, the first of them alone from the
// file's start. Bounds: for each piece in turn, from its keyframe's own time on and around
// its end (one read of both for a short piece; for a short piece from the file's start,
// the first timing read), the packets of each to be listed apart, in the order read; none
// when one of them would begin at the file's start.
struct DirectJoinReads {
    std::vector<PacketRead> timing;
    std::vector<PacketRead> bounds;
    // The first timing read, from the file's start, is also the first piece's bounds read,
    // before the others.
    bool first_read_bounds = false;
    bool operator==(const DirectJoinReads &) const = default;
};
DirectJoinReads direct_join_reads(const DirectJoinInput &join);

// Where every read begins and ends is taken, where it can be, from the points that the
// pieces are planned for, with room for their keyframes and last pictures (then a bounded
// entry seeks to its piece's start, where the keyframe's own time would do as well). Those
// reads can be made before the keyframes are read: the reads of direct_join_reads for
// pieces planned for the stretches, of an input that starts at 0, but for the reads to the
// input's end (which need its length). direct_join_reads gives the same reads where the
// planned pieces are those of the stretches and their keyframes lie within that room.
DirectJoinReads early_direct_join_reads(const std::vector<CutStretch> &stretches);
// The read of a piece that runs to the input's end, around that end.
PacketRead read_to_the_end(double start_time, double duration_s);

// One entry of a concat list: the file, and where FFmpeg seeks in it, stops reading it and
// places the next one (microseconds; none: not said).
struct ConcatEntry {
    QString path;
    std::optional<qint64> inpoint_us = {};
    std::optional<qint64> outpoint_us = {};
    std::optional<qint64> duration_us = {};
    bool operator==(const ConcatEntry &) const = default;
};

struct DirectJoin {
    std::vector<ConcatEntry> entries;
    // For the concat list as input 0: the streams mapped from it, in order, each with the
    // filter that picks and places its packets, and the output options the pieces need.
    QStringList stream_arguments;
    // The seconds of each piece's chapter: the first begins with the file, every other one
    // where its piece's first picture shows.
    std::vector<double> chapter_lengths;
};

// The run's plan from the packets read (see direct_join_reads); nothing where the packets
// do not allow it (a piece whose sound or pictures cannot be found there, packets without
// times, pictures that the container hides before a piece from the file's start).
// `packets` holds those of every read; `bounds`, when read, those of each bounds read
// apart. Where they show that every entry's own seek lands on its keyframe and its stop
// comes right after the last packet it keeps (no open GOP's leading pictures, no sound
// kept from before the landing), the entries seek and stop there and the pictures pass
// without the filter that picks packets, which costs a pass over every byte.
std::optional<DirectJoin>
plan_direct_join(const DirectJoinInput &join, const std::vector<ListedPacket> &packets,
                 const std::vector<std::vector<ListedPacket>> &bounds = {});

} // namespace trimora
