#pragma once

#include "support/stamped_media.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace trimora::test {

// What a cut should give, worked out by the test from the typed ranges and the keyframe
// times FFprobe lists, independently of the code under test. Times are source times in
// seconds, as a player shows them.

// A stretch of source time, [start, end).
struct Span {
    double start = 0;
    double end = 0;
};

// One piece of an output: it begins at the keyframe, holds at least [start, end) and may
// run on a little past end, as B-frame reordering brings.
struct PlannedPiece {
    double keyframe = 0;
    double start = 0;
    double end = 0;
    bool operator==(const PlannedPiece &) const = default;
};
void PrintTo(const PlannedPiece &piece, std::ostream *os);

// How far past a planned end pictures may still be shown.
inline constexpr double end_tolerance_s = 0.2;

// The last keyframe at or before the time; the first keyframe when none is.
double keyframe_at_or_before(const std::vector<double> &keyframes, double time);

// One piece per typed range.
std::vector<PlannedPiece> plan_extract(const std::vector<Span> &ranges,
                                       const std::vector<double> &keyframes);

// Pieces of one output that begin inside the piece before them are one piece.
std::vector<PlannedPiece> merge_overlapping(std::vector<PlannedPiece> pieces);

// The kept pieces around the deleted ranges: each starts at the keyframe at or before the end
// of the range before it, overlapping pieces merged.
std::vector<PlannedPiece> plan_delete(const std::vector<Span> &deleted,
                                      const std::vector<double> &keyframes, double duration);

// The checks, each recording failures that say what is wrong.

// Every source picture inside a piece's [start, end) present, none outside [keyframe,
// end + tolerance), none the source does not show, none twice, all in source order.
void expect_pictures(const StampedReading &source, const StampedReading &output,
                     const std::vector<PlannedPiece> &pieces);

// Every stream of the source in the output, in order, with its codec, and a cover picture
// still a cover picture; data streams (such as a timecode track) may be left out.
void expect_streams(const FileFacts &source, const FileFacts &output);

// Decoding prints no error line but those containing a tolerated text (and FFmpeg's
// "Last message repeated" notes after them).
void expect_clean_decode(const QString &output, const QStringList &tolerated = {},
                         Decoding decoding = Decoding::as_players_do);

// In every run of pictures that follow each other in the source, each click heard within
// 40 ms of where the video shows its source second (stamp N made at N / rate s).
void expect_av_sync(const StampedReading &source, const StampedReading &output, double rate);

// One chapter per piece, starting where the piece's first picture is shown, within a frame;
// where two pieces meet without a gap the chapter boundary may be left out.
void expect_chapters(const StampedReading &source, const StampedReading &output,
                     const FileFacts &output_facts, const std::vector<PlannedPiece> &pieces);

// Title, creation time, make, model and the video's rotation kept; a timecode, where kept,
// is the one of the output's first picture.
void expect_metadata(const FileFacts &source, const StampedReading &output,
                     const FileFacts &output_facts);

} // namespace trimora::test
