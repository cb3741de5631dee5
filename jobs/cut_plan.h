#pragma once

#include "common/time_range.h"
#include "media/keyframe_index.h"

#include <optional>
#include <vector>

namespace trimora {

// One piece of the input to copy: from a keyframe (or the very beginning) to an end.
struct PlannedPiece {
    bool from_file_start = false; // copy from the first packet on, without seeking
    Keyframe start;               // the keyframe the piece begins with, unless from_file_start
    std::optional<double> end;    // nothing: to the end of the input
    // With an end: the decode time of the last picture it needs; what is decoded after
    // that is only shown at or after the end, and is left out.
    std::optional<double> last_dts;
    // With an end: where the last picture it keeps stops being shown, which may be a
    // moment after the end. Sound and text run to there, so that a join after the piece
    // finds no gap in them.
    std::optional<double> shown_until = std::nullopt;
    // Where the stretch the piece is planned for begins: the start typed for the range,
    // or the end of the deletion before it.
    double range_start = 0;
    bool operator==(const PlannedPiece &) const = default;
};

// The stretch of the input that a piece is planned for, before its keyframes are known:
// from a range's start (or the end of the deletion before it) to its end (nothing: to the
// end of the input), in seconds from the input's start.
struct CutStretch {
    double start = 0;
    std::optional<double> end;
    bool operator==(const CutStretch &) const = default;
};
// The stretches of the ranges, in their order, in an input of the given length: each
// runs to the range's end, or to the input's end where the range reaches it.
std::vector<CutStretch> stretches_of(const std::vector<TimeRange> &ranges, double duration);

// Pieces that begin on the last keyframe at or before each range's start and end at the
// range's end. With merge_overlaps, a piece whose keyframe lies inside the piece before
// (which therefore already shows its pictures) is joined to that piece, so that no
// picture is written twice into one joined file.
std::vector<PlannedPiece> plan_extract(const std::vector<TimeRange> &ranges,
                                       const KeyframeIndex &index, double duration,
                                       bool merge_overlaps);

// The complement of the deleted ranges (sorted by start): each kept stretch begins on
// the last keyframe at or before the end of the deletion before it, so nothing that is
// kept goes missing, and at most the stretch from that keyframe to the deletion's end
// stays of what was deleted. Pieces that would show a picture twice are joined.
std::vector<PlannedPiece> plan_delete(const std::vector<TimeRange> &deleted,
                                      const KeyframeIndex &index, double duration);

// The pieces of one joined file in order of their starts, those that would show a
// picture twice joined into one: the earlier start, the later end. For pieces whose
// starts were moved.
std::vector<PlannedPiece> join_overlapping(std::vector<PlannedPiece> pieces);

// Pieces in order, with their ends read: one whose keyframe the piece before copies (it is
// decoded no later than that piece's last needed picture) is joined to it, so that its
// keyframe's picture is not written twice.
std::vector<PlannedPiece> join_decoded_twice(std::vector<PlannedPiece> pieces);

// Gives each piece with an end the decode time its copy stops after, where the index
// knows it.
void attach_piece_ends(std::vector<PlannedPiece> &pieces, const KeyframeIndex &index);

// The keyframes that pieces joined after the first begin on, in order: where a decoder
// goes on from one piece into the next.
std::vector<Keyframe> keyframes_after_joins(const std::vector<PlannedPiece> &pieces);

// How typed ranges lie against the input's length: the first (in the given order) that
// starts at or after the end, which cannot be cut, and those that run past the end and
// are cut there.
struct RangesAtTheEnd {
    std::optional<size_t> starts_after_end;
    std::vector<size_t> run_past_end;
};
RangesAtTheEnd ranges_at_the_end(const std::vector<TimeRange> &ranges, double duration);

// Where a planned piece starts showing pictures, for chapters and the success check.
double piece_start_seconds(const PlannedPiece &piece);

} // namespace trimora
