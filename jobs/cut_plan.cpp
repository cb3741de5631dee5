#include "jobs/cut_plan.h"

#include <algorithm>

namespace trimora {
namespace {

// A piece that starts at `start` may begin from the first packet of the file when no
// keyframe lies before it there.
PlannedPiece piece_from(double start, const KeyframeIndex &index, std::optional<double> end)
{
    const std::optional<Keyframe> keyframe = index.at_or_before(start);
    // With keyframes at 0 (the first in the file) and 10, a start of 12 gives the one at 10, and a
    // start of 4 gives the file's start. The requested start is kept as range_start either way.
    if (start <= 0 || !keyframe || (index.first_in_file && *keyframe == *index.first_in_file))
        return {true, {}, end, std::nullopt, std::nullopt, start};
    return {false, *keyframe, end, std::nullopt, std::nullopt, start};
}

bool starts_before(const PlannedPiece &a, const PlannedPiece &b)
{
    // At equal times, a piece from the file's start goes before one from a keyframe.
    return piece_start_seconds(a) < piece_start_seconds(b)
           || (a.from_file_start && !b.from_file_start);
}

// A piece keeps the pictures decoded up to the last one it needs, so its last pictures can
// run a little past its end; a following piece whose keyframe shows before that end would
// repeat pictures.
bool overlaps(const PlannedPiece &before, const PlannedPiece &after)
{
    if (!before.end)
        return true;
    if (after.from_file_start)
        return true;
    // A keyframe shown before the end, or decoded before it and shown right where it
    // ends, goes on from the piece before: one piece. One decoded before the end but shown
    // a while after it is no picture the piece before needs; whether that piece copies it
    // anyway is known once its end is read (join_decoded_twice).
    constexpr double same_time_s = 0.0005;
    return after.start.pts < *before.end
           || (after.start.dts < *before.end && after.start.pts < *before.end + same_time_s);
}

// One piece of the two, from the earlier start to the later end.
void join_into(PlannedPiece &last, const PlannedPiece &piece)
{
    // What the later end needs to stop comes with it.
    if (last.end && (!piece.end || *piece.end > *last.end)) {
        last.end = piece.end;
        last.last_dts = piece.last_dts;
        last.shown_until = piece.shown_until;
    }
    if (starts_before(piece, last)) {
        last.from_file_start = piece.from_file_start;
        last.start = piece.start;
    }
    last.range_start = std::min(last.range_start, piece.range_start);
}

void append_merging(std::vector<PlannedPiece> &pieces, PlannedPiece piece)
{
    if (!pieces.empty() && overlaps(pieces.back(), piece))
        join_into(pieces.back(), piece);
    else
        pieces.push_back(piece);
}

std::optional<double> end_within(double end, double duration)
{
    // An end at or past the duration becomes none, so the piece is copied to the file's last
    // packet.
    if (end >= duration)
        return std::nullopt;
    return end;
}

} // namespace

std::vector<CutStretch> stretches_of(const std::vector<TimeRange> &ranges, double duration)
{
    std::vector<CutStretch> stretches;
    for (const TimeRange &range : ranges)
        stretches.push_back({range.start, end_within(range.end, duration)});
    return stretches;
}

std::vector<PlannedPiece> plan_extract(const std::vector<TimeRange> &ranges,
                                       const KeyframeIndex &index, double duration,
                                       bool merge_overlaps)
{
    std::vector<PlannedPiece> pieces;
    for (const TimeRange &range : ranges) {
        PlannedPiece piece = piece_from(range.start, index, end_within(range.end, duration));
        if (merge_overlaps)
            append_merging(pieces, piece);
        else
            pieces.push_back(piece);
    }
    return pieces;
}

std::vector<PlannedPiece> plan_delete(const std::vector<TimeRange> &deleted,
                                      const KeyframeIndex &index, double duration)
{
    std::vector<PlannedPiece> pieces;
    for (const TimeRange &kept : compute_keep_ranges(deleted, duration)) {
        // The kept ranges are not clipped to the duration; they come in order, so nothing after
        // this one can count.
        if (kept.start >= duration)
            break;
        append_merging(pieces, piece_from(kept.start, index, end_within(kept.end, duration)));
    }
    return pieces;
}

std::vector<PlannedPiece> join_decoded_twice(std::vector<PlannedPiece> pieces)
{
    std::vector<PlannedPiece> joined;
    for (PlannedPiece &piece : pieces) {
        if (!joined.empty() && !piece.from_file_start && joined.back().last_dts
            && piece.start.dts <= *joined.back().last_dts)
            join_into(joined.back(), piece);
        else
            joined.push_back(std::move(piece));
    }
    return joined;
}

std::vector<PlannedPiece> join_overlapping(std::vector<PlannedPiece> pieces)
{
    std::stable_sort(pieces.begin(), pieces.end(), starts_before);
    std::vector<PlannedPiece> joined;
    for (const PlannedPiece &piece : pieces)
        append_merging(joined, piece);
    return joined;
}

void attach_piece_ends(std::vector<PlannedPiece> &pieces, const KeyframeIndex &index)
{
    for (PlannedPiece &piece : pieces) {
        // Cleared first, so that no stopping place of a former end stays behind.
        piece.last_dts.reset();
        piece.shown_until.reset();
        if (!piece.end)
            continue;
        const auto found = index.piece_ends.find(*piece.end);
        if (found == index.piece_ends.end())
            continue;
        piece.last_dts = found->second.last_dts;
        if (found->second.shown_until && *found->second.shown_until > *piece.end)
            piece.shown_until = found->second.shown_until;
    }
}

std::vector<Keyframe> keyframes_after_joins(const std::vector<PlannedPiece> &pieces)
{
    std::vector<Keyframe> keyframes;
    for (size_t i = 1; i < pieces.size(); ++i)
        if (!pieces[i].from_file_start)
            keyframes.push_back(pieces[i].start);
    return keyframes;
}

double piece_start_seconds(const PlannedPiece &piece)
{
    return piece.from_file_start ? 0.0 : piece.start.pts;
}

RangesAtTheEnd ranges_at_the_end(const std::vector<TimeRange> &ranges, double duration)
{
    RangesAtTheEnd found;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // A second range that starts too late matches neither branch and is passed over.
        if (ranges[i].start >= duration && !found.starts_after_end)
            found.starts_after_end = i;
        else if (ranges[i].start < duration && ranges[i].end > duration)
            found.run_past_end.push_back(i);
    }
    return found;
}

} // namespace trimora
