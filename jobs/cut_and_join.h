#pragma once

#include "jobs/cut_plan.h"
#include "jobs/direct_join.h"
#include "jobs/job_reporter.h"
#include "jobs/piece_command.h"
#include "media/input_layout.h"
#include "media/job_context.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trimora {

class JobWorkspace;

// Refuses (JobFailure) the first range that starts at or after the input's end; returns
// the ranges that run past the end and are cut there, in order.
std::vector<TimeRange> check_ranges_against_length(const std::vector<TimeRange> &ranges,
                                                   double duration);

// Adds up what a job's FFmpeg runs have written, so that the reporter hears the share
// of the whole job that is done. The sinks may be called from any thread, several runs
// side by side; each must be done with before the JobProgress goes.
class JobProgress {
public:
    // total_seconds: the seconds of output all the job's runs write together.
    JobProgress(JobReporter &reporter, double total_seconds);
    JobProgress(const JobProgress &) = delete;
    JobProgress &operator=(const JobProgress &) = delete;
    // The sink for the next run, which writes `seconds` of the total; the runs before it
    // count as complete.
    ProgressSink next_run(double seconds);
    // The sink for a run that writes `seconds` of the total beside the runs before it,
    // which go on counting what they write.
    ProgressSink run_beside(double seconds);

private:
    struct Run {
        double seconds = 0;
        double written = 0;
    };
    ProgressSink sink_for(size_t run);

    JobReporter &reporter;
    const double total;
    std::mutex mutex;
    std::vector<Run> runs;
};

// How many seconds of the input each piece copies.
double planned_length(const PlannedPiece &piece, double input_duration);
// The same for all the pieces together.
double planned_length(const std::vector<PlannedPiece> &pieces, double input_duration);

// Where a job cuts the input, in seconds from its start: where its pieces begin, and where
// those that stop before the input's end end.
struct CutPoints {
    std::vector<double> starts;
    std::vector<double> ends;
    // The stretches of the pieces, in order, when they are joined into one output; none
    // when each goes to a file of its own.
    std::vector<CutStretch> joined;
    bool operator==(const CutPoints &) const = default;
};
// The points for an input of the given length; nothing when there is nothing to cut.
// Throws JobFailure for ranges that the length refuses.
using CutPointsOf = std::function<std::optional<CutPoints>(double duration)>;

// The packets that a direct join needs (see direct_join_reads): those of every read, and
// those of each bounds read apart.
struct DirectJoinListing {
    std::vector<ListedPacket> packets;
    std::vector<std::vector<ListedPacket>> bounds;
};

// What a job lists for a direct join of its stretches while it measures the input and
// reads its keyframes (early_direct_join_reads), on the guess that the input starts at 0:
// the reads to its end are listed apart, once its length is known.
struct EarlyListing {
    std::vector<CutStretch> stretches;
    DirectJoinReads reads; // without the reads to the end
    TaskResult<std::optional<DirectJoinListing>> listing;
    std::optional<PacketRead> to_the_end;
    TaskResult<std::optional<std::vector<ListedPacket>>> tail;
    // The first pictures where a seek to each stretch's start lands (read_packets_at).
    TaskResult<std::vector<ProbedPacket>> keyframes;
};

struct IndexedInput {
    MeasuredInput input;
    KeyframeIndex index; // empty without points
    // For pieces that one output joins, in an MP4, MOV or Matroska input; may be empty.
    std::shared_ptr<EarlyListing> early;
};

// Measures the input, reporting the progress text first, and reads the keyframe index
// (index_keyframes) for the points that its length gives. A file whose packets end
// before the length it declares is warned about and measured by its packets. The index
// is read while that end is looked for, and for an MP4 or Matroska file while it is
// measured. Without a duration the job cannot go on: throws
// JobFailure (FailureKind::input_length_unreadable, or input_tool_failed when FFprobe
// itself failed). Throws ProbeError when the streams or keyframes cannot be read, and
// what points_of throws.
IndexedInput measure_and_index(const QString &input_path, JobReporter &reporter, const Tools &tools,
                               const CutPointsOf &points_of);

// The keyframes around the points (seconds from the input's start), and where pieces
// that end at `ends` can stop copying, all read together. An input without video can be
// cut anywhere, so each point is its own keyframe there. Throws ProbeError.
KeyframeIndex index_keyframes(const QString &input_path, const MeasuredInput &input,
                              const std::vector<double> &points, const std::vector<double> &ends,
                              const Tools &tools);

// Finds where each piece's copy can stop so that it shows nothing past its end (reading
// only the ends that the index does not know yet), and gives the pieces those places.
// Throws ProbeError.
void settle_piece_ends(std::vector<PlannedPiece> &pieces, KeyframeIndex &index,
                       const QString &input_path, const MeasuredInput &input, const Tools &tools);

// Warns about the streams that the output's container cannot hold, before any is cut.
void warn_about_left_out_streams(const StreamSelection &streams, const QString &extension,
                                 JobReporter &reporter);

// The question asked before a join whose later pieces (`pieces` of them) begin on
// keyframes that depend on pictures before them.
QString open_gop_question(const QString &input_name, int pieces);

// What a job knows, before it cuts, of the keyframe a piece begins on.
struct PieceStart {
    KeyframeKind kind = KeyframeKind::starts_clean;
    // For a gradual_refresh keyframe: the clean keyframe before it and the next keyframe.
    RefreshSurroundings surroundings;
};

// The start of each piece, in order. A piece from the file's start begins as the file
// does, and counts as clean; so does a keyframe whose bytes cannot be found. Only H.264
// and HEVC video is read: a few FFprobe runs for all the keyframes, and a few more for
// each gradual_refresh one; none for a keyframe among `read_before` (read_packets_at).
// Throws ProbeError.
std::vector<PieceStart> read_piece_starts(const QString &input_path,
                                          const std::vector<PlannedPiece> &pieces,
                                          const MeasuredInput &input, const Tools &tools,
                                          const std::vector<ProbedPacket> &read_before = {});

// The question asked before pieces (`pieces` of them) are cut from keyframes from which
// the picture is only rebuilt over the next pictures: broken_s is how long at most they
// begin broken. `movable` of them have a clean keyframe before them; started there, they
// begin at most earlier_s before their ranges.
QString broken_pictures_question(const QString &input_name, int pieces, int movable,
                                 double broken_s, double earlier_s);

// Asks about the pieces that begin on gradual_refresh keyframes (starts: one per piece).
// Yes moves each of them that has a clean keyframe before it to begin there (a piece
// from the file's first packet when that is the one); in a joined file (`joined`), a
// moved piece that now shows pictures of the piece before is joined to it. Returns the
// pieces to cut. Throws AnsweredNo when the answer is No.
struct PieceStartsToConfirm {
    std::vector<PlannedPiece> pieces = {};
    std::vector<PieceStart> starts = {};
    double input_duration = 0;
    bool joined = false;
    QString input_path = {};
};
std::vector<PlannedPiece> confirm_piece_starts(PieceStartsToConfirm confirm, JobReporter &reporter);

// How a join lays pieces (or whole files) end to end, each given as its measured timing.
struct JoinPlacement {
    // The seconds from each piece's start to the next one's, as a concat list gives them.
    std::vector<double> lengths;
    // The seconds of each piece's chapter: the first begins with the file, every other
    // one with its piece's first picture.
    std::vector<double> chapter_lengths;
};

// Each piece begins where the sound of the one before ends, so that a player that plays
// a track's sound as one unbroken run (MP4 keeps no gaps in it) stays in step with the
// pictures; or later, where its pictures would otherwise show before the last one of the
// piece before has been shown. Subtitles and data do not count: an MP4 text track begins
// with an empty cue at 0, and a cue may run on long past a piece's end. The last piece,
// and one that shares neither sound nor pictures with the next, takes its whole duration.
JoinPlacement place_pieces(const std::vector<PieceTiming> &timings);

// Joins the pieces (one chapter per piece when asked) into a file that replaces
// output_path once it shows the input's streams and the pieces' length; a piece whose
// keyframe the piece before copies joins that one (join_decoded_twice). First it reads the
// keyframes the pieces begin on and asks about those from which the picture is only
// rebuilt over the next pictures (see confirm_piece_starts), then whether to go on when
// pieces joined after others begin on keyframes that depend on pictures before them (open
// GOP), which decoders show broken or out of order after a join; nothing is written before
// the answers. Where the input allows it, one FFmpeg run copies the pieces straight into
// the output (see DirectJoin); else each piece is cut into a workspace beside the output,
// measured, and joined from there. Throws JobFailure, ProbeError when such a keyframe or
// the packets cannot be read, or AnsweredNo when an answer is No; the workspace and the
// unfinished output are gone before the exception leaves. Returns the workspace, which
// holds the concat list (and the pieces) until the success has been told.
struct PiecesToJoin {
    QString input_path = {};
    std::vector<PlannedPiece> pieces = {};
    MeasuredInput input = {};
    QString output_path = {};
    bool add_chapters = true;
    // Listed while the input was measured; used where it holds the reads the pieces need.
    std::shared_ptr<EarlyListing> early = {};
};
std::shared_ptr<const JobWorkspace> cut_and_join_pieces(PiecesToJoin job, JobReporter &reporter,
                                                        const Tools &tools);

} // namespace trimora
