#include "jobs/cut_and_join.h"

#include "common/paths.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/output_file.h"
#include "jobs/pipeline.h"
#include "media/job_context.h"
#include "media/keyframe_index.h"
#include "media/probes.h"
#include "media/tool_output.h"
#include "timecode/timecode.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// Rounds to whole milliseconds, with anything below 0 taken as 0: 83.4567 s is handed on as
// "83457".
QString time_text(double seconds)
{
    return milliseconds_to_time(QString::number(std::llround(std::max(0.0, seconds) * 1000)));
}

// The packets of a direct join's reads (with the join, below).
std::optional<DirectJoinListing> list_direct_join_reads(const QString &input_path,
                                                        const DirectJoinReads &reads,
                                                        size_t streams, const Tools &tools);

} // namespace

std::vector<TimeRange> check_ranges_against_length(const std::vector<TimeRange> &ranges,
                                                   double duration)
{
    // Only the first range that starts too late is recorded, so the message names one even when
    // several do.
    const RangesAtTheEnd found = ranges_at_the_end(ranges, duration);
    if (found.starts_after_end) {
        const TimeRange &range = ranges[*found.starts_after_end];
        throw JobFailure(u"The range %1 - %2 starts at or after the end of the video, which is "
                         "%3 long.\n\nPlease check the range."_s.arg(
                             time_text(range.start), time_text(range.end), time_text(duration)));
    }
    // The ranges are copied with the ends that were asked for; the shortening itself happens in
    // the plan.
    std::vector<TimeRange> cut_at_end;
    for (const size_t index : found.run_past_end)
        cut_at_end.push_back(ranges[index]);
    return cut_at_end;
}

JobProgress::JobProgress(JobReporter &reporter, double total_seconds)
    : reporter(reporter)
    , total(total_seconds)
{
    reporter.progress(0);
}

ProgressSink JobProgress::next_run(double seconds)
{
    const std::lock_guard lock(mutex);
    for (Run &run : runs)
        run.written = run.seconds;
    runs.push_back({seconds, 0});
    return sink_for(runs.size() - 1);
}

ProgressSink JobProgress::run_beside(double seconds)
{
    const std::lock_guard lock(mutex);
    runs.push_back({seconds, 0});
    return sink_for(runs.size() - 1);
}

ProgressSink JobProgress::sink_for(size_t run)
{
    if (!(total > 0))
        return {};
    return [this, run](double written) {
        const std::lock_guard lock(mutex);
        Run &heard = runs[run];
        heard.written = std::clamp(written, heard.written, std::max(heard.written, heard.seconds));
        double done = 0;
        for (const Run &each : runs)
            done += each.written;
        reporter.progress(std::clamp(done / total, 0.0, 1.0));
    };
}

// Counts from where the copy begins, not from the range's start: a range of 12 to 20 whose
// keyframe is at 10 gives 10 s, not 8. A piece without an end runs to the end of the input.
double planned_length(const PlannedPiece &piece, double input_duration)
{
    return std::max(0.0, piece.end.value_or(input_duration) - piece_start_seconds(piece));
}

double planned_length(const std::vector<PlannedPiece> &pieces, double input_duration)
{
    double total = 0;
    for (const PlannedPiece &piece : pieces)
        total += planned_length(piece, input_duration);
    return total;
}

namespace {

// What the input declares of itself, from one FFprobe run.
MeasuredInput measure_declared(const QString &input_path, JobReporter &reporter, const Tools &tools)
{
    reporter.status(u"Detecting keyframe interval..."_s, 0);
    try {
        return measure_input_file(input_path, tools);
    } catch (const DurationError &e) {
        // Only what FFprobe said of the file tells of a damaged file.
        throw JobFailure(QString::fromUtf8(e.what()), e.tool_failed
                                                          ? FailureKind::input_tool_failed
                                                          : FailureKind::input_length_unreadable);
    }
}

// Where the input's last packet ends. A file cut off while it was written (an interrupted
// recording) still declares the length it was meant to have; what it holds ends with its
// last packet. An MP4 whose index goes on past its data shows no packet past the data's
// end, so the read goes further back until it shows one.
std::optional<double> read_true_end(const QString &input_path, const MeasuredInput &input,
                                    const Tools &tools)
{
    const double start = input.layout.start_time;
    std::optional<double> end;
    for (const double window : {10.0, 60.0, 600.0, input.duration_s}) {
        end = last_packet_end(input_path, start + input.duration_s - window, tools);
        if (end || window >= input.duration_s)
            break;
    }
    return end;
}

// Whether packets that end there leave the input as long as it declares.
bool holds_declared_length(const MeasuredInput &input, double end)
{
    return end - input.layout.start_time >= input.duration_s - output_duration_tolerance_s;
}

// Shortens the input to what it holds, with a warning, when its packets end before the
// length it declares.
void settle_length(MeasuredInput &input, std::optional<double> end, const QString &input_path,
                   JobReporter &reporter)
{
    const double start = input.layout.start_time;
    if (!end || holds_declared_length(input, *end))
        return;
    reporter.warning(
        u"Warning"_s,
        u"\"%1\" ends at %2 s, not at %3 s as it says of itself: it may have been "
        "cut off while it was written. Only what it holds is cut."_s.arg(file_name(input_path))
            .arg(QString::number(*end - start, 'f', 1))
            .arg(QString::number(input.duration_s, 'f', 1)));
    input.duration_s = *end - start;
}

} // namespace

namespace {

// The direct join of many more pieces does not fit on a command line (direct_join_room),
// and their reads would cover much of a long file: those are listed once planned, if at
// all.
constexpr size_t most_stretches_listed_early = 64;

} // namespace

IndexedInput measure_and_index(const QString &input_path, JobReporter &reporter, const Tools &tools,
                               const CutPointsOf &points_of)
{
    // An MP4 or Matroska file nearly always starts at 0 and holds every point: its index is
    // read on that guess while it is measured, and read again where the measurement does
    // not bear the guess out.
    const QString lower = extension(input_path).toLower();
    // Where its packets end is read as well, from its last keyframe on, where a seek past
    // every time lands in such a file. Only an end that bears the declared length out is
    // taken from that read; a shorter one is read again from the declared length back.
    std::optional<CutPoints> guessed;
    TaskResult<KeyframeIndex> early;
    std::shared_ptr<EarlyListing> listing;
    TaskResult<std::optional<double>> early_end;
    if (indexes_every_keyframe(lower)) {
        try {
            guessed = points_of(past_any_time_s);
        } catch (const JobFailure &) {
        }
        if (guessed)
            early = tools.context().start([&input_path, points = *guessed, &tools] {
                return read_keyframe_index(input_path, points.starts, 0.0, tools, points.ends);
            });
        // The packets of a direct join are listed by the points too: the pieces can be
        // planned only once the index is read, and the listing is then at hand where they
        // are those of the stretches.
        if (guessed && !guessed->joined.empty()
            && guessed->joined.size() <= most_stretches_listed_early) {
            listing = std::make_shared<EarlyListing>();
            listing->stretches = guessed->joined;
            listing->reads = early_direct_join_reads(listing->stretches);
            listing->listing = tools.context().start([&input_path, reads = listing->reads, &tools] {
                return list_direct_join_reads(input_path, reads, 0, tools);
            });
            // And the keyframes that the pieces begin on, for their kinds.
            std::vector<double> starts;
            for (const CutStretch &stretch : guessed->joined)
                if (stretch.start > 0)
                    starts.push_back(stretch.start);
            if (!starts.empty())
                listing->keyframes = tools.context().start([&input_path, starts, &tools] {
                    return read_packets_at(input_path, starts, tools);
                });
        }
        early_end = tools.context().start(
            [&input_path, &tools] { return last_packet_end(input_path, past_any_time_s, tools); });
    }
    IndexedInput indexed{measure_declared(input_path, reporter, tools), {}, {}};
    MeasuredInput &input = indexed.input;
    if (listing
        && std::any_of(listing->stretches.begin(), listing->stretches.end(),
                       [](const CutStretch &stretch) { return !stretch.end; })) {
        listing->to_the_end = read_to_the_end(input.layout.start_time, input.duration_s);
        listing->tail = tools.context().start([&input_path, read = *listing->to_the_end, &tools] {
            return list_stream_packets(input_path, {read}, tools);
        });
    }
    TaskResult<std::optional<double>> true_end = tools.context().start(
        [&input_path, declared = input, &tools, read = std::move(early_end)]() mutable {
            if (read.valid())
                if (const std::optional<double> end = read.get();
                    end && holds_declared_length(declared, *end))
                    return end;
            return read_true_end(input_path, declared, tools);
        });
    // The index for the declared length is read while the end is looked for; the points
    // of a file found shorter are read again. Points that the declared length refuses are
    // refused by the true one too, which the second call names.
    const double declared_s = input.duration_s;
    std::optional<CutPoints> points;
    bool refused = false;
    try {
        points = points_of(declared_s);
    } catch (const JobFailure &) {
        refused = true;
    }
    const auto read_index = [&] {
        if (points && early.valid() && points == guessed && input.layout.start_time == 0.0
            && input.layout.has_video())
            indexed.index = early.get();
        else
            indexed.index =
                points ? index_keyframes(input_path, input, points->starts, points->ends, tools)
                       : KeyframeIndex{};
    };
    if (!refused)
        read_index();
    settle_length(input, true_end.get(), input_path, reporter);
    if (refused || input.duration_s != declared_s) {
        std::optional<CutPoints> settled = points_of(input.duration_s);
        if (refused || settled != points) {
            points = std::move(settled);
            read_index();
        }
    }
    // Kept where the points are the guessed ones, which its stretches come from.
    if (listing && points && points->joined == listing->stretches)
        indexed.early = std::move(listing);
    return indexed;
}

KeyframeIndex index_keyframes(const QString &input_path, const MeasuredInput &input,
                              const std::vector<double> &points, const std::vector<double> &ends,
                              const Tools &tools)
{
    // Without video `ends` goes unused: settle_piece_ends returns early for such an input too, and
    // its pieces keep just their plain end times.
    if (!input.layout.has_video()) {
        KeyframeIndex index;
        for (double point : points)
            index.add({{point, point}});
        return index;
    }
    return read_keyframe_index(input_path, points, input.layout.start_time, tools, ends);
}

void settle_piece_ends(std::vector<PlannedPiece> &pieces, KeyframeIndex &index,
                       const QString &input_path, const MeasuredInput &input, const Tools &tools)
{
    if (!input.layout.has_video())
        return;
    // Pieces without an end are copied to the end of the file and have no stopping place to look
    // up.
    std::vector<double> ends;
    for (const PlannedPiece &piece : pieces)
        if (piece.end)
            ends.push_back(*piece.end);
    // The index has to be filled before the pieces are given their ends: attach_piece_ends looks
    // each end up by its exact value, and leaves a piece without a stopping place when the value
    // is missing.
    read_piece_ends(index, input_path, ends, input.layout.start_time, tools);
    attach_piece_ends(pieces, index);
}

void warn_about_left_out_streams(const StreamSelection &streams, const QString &extension,
                                 JobReporter &reporter)
{
    if (!streams.left_out.empty())
        reporter.warning(u"Warning"_s, left_out_streams_text(streams.left_out, extension));
}

JoinPlacement place_pieces(const std::vector<PieceTiming> &timings)
{
    // For each stream that both neighbours have, the next piece must begin late enough that its
    // first packet does not come before this piece's last one ends. The largest of these distances
    // wins: sound that ends at 10.02 before sound that begins at 0 asks for 10.02, pictures that
    // end at 10.04 before pictures that begin at 0.08 ask for 9.96, so the length is 10.02.
    JoinPlacement placement;
    for (size_t i = 0; i < timings.size(); ++i) {
        double length = timings[i].duration_s;
        if (i + 1 < timings.size()) {
            std::optional<double> joined;
            for (const StreamSpan &before : timings[i].spans)
                for (const StreamSpan &after : timings[i + 1].spans)
                    if (after.stream_index == before.stream_index)
                        joined = std::max(joined.value_or(before.end_s - after.begin_s),
                                          before.end_s - after.begin_s);
            // A distance of 0 or less would put the next piece at or before this one's start, so
            // the measured duration stays.
            if (joined && *joined > 0)
                length = *joined;
        }
        placement.lengths.push_back(length);
    }
    // Moves each chapter border from the start of a piece to its first picture. With lengths 10
    // and 8 and a lead of 0.5 in the second piece, the chapters last 10.5 and 7.5, and the sum
    // stays 18. The first piece's own lead is not taken off, since its chapter begins with the
    // file.
    for (size_t i = 0; i < timings.size(); ++i)
        placement.chapter_lengths.push_back(
            placement.lengths[i] + (i + 1 < timings.size() ? timings[i + 1].picture_lead_s : 0.0)
            - (i > 0 ? timings[i].picture_lead_s : 0.0));
    return placement;
}

QString open_gop_question(const QString &input_name, int pieces)
{
    // The name is filled in last, so a percent sign followed by a digit in it is not taken for a
    // place still to be filled.
    const QString problem =
        pieces == 1
            ? u"1 piece of \"%1\" starts on a keyframe that depends on pictures before it (open "
              "GOP). Joined into one file, the pictures after that join may show broken or out "
              "of order."_s.arg(input_name)
            : u"%1 pieces of \"%2\" start on keyframes that depend on pictures before them "
              "(open GOP). Joined into one file, the pictures after those joins may show broken "
              "or out of order."_s.arg(pieces)
                  .arg(input_name);
    return problem
           + u"\n\nTo keep every picture clean, save the ranges as separate files instead "
             "(\"Save as separate files\" on the Extract tab).\n\nContinue anyway?"_s;
}

std::vector<PieceStart> read_piece_starts(const QString &input_path,
                                          const std::vector<PlannedPiece> &pieces,
                                          const MeasuredInput &input, const Tools &tools,
                                          const std::vector<ProbedPacket> &read_before)
{
    std::vector<PieceStart> starts(pieces.size());
    const InputStream *video = input.layout.stream(input.layout.first_video_index());
    if (!video || (video->codec != u"h264" && video->codec != u"hevc"))
        return starts;
    std::vector<Keyframe> keyframes;
    std::vector<size_t> read_for;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!pieces[i].from_file_start) {
            keyframes.push_back(pieces[i].start);
            read_for.push_back(i);
        }
    const std::vector<std::optional<KeyframeKind>> kinds = read_keyframe_kinds(
        input_path, video->codec, keyframes, input.layout.start_time, tools, read_before);
    for (size_t n = 0; n < read_for.size(); ++n) {
        PieceStart &start = starts[read_for[n]];
        start.kind = kinds[n].value_or(KeyframeKind::starts_clean);
        if (start.kind == KeyframeKind::gradual_refresh)
            start.surroundings = read_refresh_surroundings(input_path, video->codec, keyframes[n],
                                                           input.layout.start_time, tools);
    }
    return starts;
}

namespace {

// Tenths of a second, rounded up: a bound stays a bound.
QString tenths_up(double seconds)
{
    // The small amount taken off keeps a rounding error from adding a tenth: 2.3000000001 stays
    // 2.3, while 2.31 becomes 2.4.
    return QString::number(std::ceil(std::max(0.0, seconds) * 10.0 - 1e-6) / 10.0, 'f', 1);
}

} // namespace

QString broken_pictures_question(const QString &input_name, int pieces, int movable,
                                 double broken_s, double earlier_s)
{
    const QString broken = tenths_up(broken_s);
    // With nothing to move, Yes just means cutting as planned. In the other texts Yes moves the
    // movable pieces, so those ask about starting earlier instead.
    if (movable == 0)
        return (pieces == 1
                    ? u"1 piece of \"%1\" starts on a keyframe from which the picture is only "
                      "rebuilt over the next pictures (intra refresh), and no keyframe before it "
                      "decodes on its own: it will begin with up to %2 s of broken pictures."_s.arg(
                          input_name, broken)
                    : u"%1 pieces of \"%2\" start on keyframes from which the picture is only "
                      "rebuilt over the next pictures (intra refresh), and no keyframe before "
                      "them decodes on its own: they will begin with up to %3 s of broken "
                      "pictures."_s.arg(QString::number(pieces), input_name, broken))
               + u"\n\nContinue anyway?"_s;
    QString text =
        pieces == 1
            ? u"1 piece of \"%1\" starts on a keyframe from which the picture is only rebuilt "
              "over the next pictures (intra refresh): it would begin with up to %2 s of broken "
              "pictures."_s.arg(input_name, broken)
            : u"%1 pieces of \"%2\" start on keyframes from which the picture is only rebuilt "
              "over the next pictures (intra refresh): they would begin with up to %3 s of "
              "broken pictures."_s.arg(QString::number(pieces), input_name, broken);
    const QString earlier = tenths_up(earlier_s);
    if (movable == pieces)
        return text
               + (pieces == 1
                      ? u"\n\nStart it at the last complete keyframe before it instead? It then "
                        "begins up to %1 s before its range."_s.arg(earlier)
                      : u"\n\nStart them at the last complete keyframe before each instead? They "
                        "then begin up to %1 s before their ranges."_s.arg(earlier));
    // Here some pieces can move and some cannot, so there are at least two. With 3 pieces and 1
    // movable, the text says that 2 have no such keyframe and offers to move "the other one".
    const int stuck = pieces - movable;
    text += stuck == 1
                ? u" 1 of them has no keyframe before it that decodes on its own."_s
                : u" %1 of them have no keyframe before them that decodes on its own."_s.arg(stuck);
    return text
           + (movable == 1
                  ? u"\n\nStart the other one at the last complete keyframe before it instead? It "
                    "then begins up to %1 s before its range."_s.arg(earlier)
                  : u"\n\nStart the other %1 at the last complete keyframe before each instead? "
                    "They then begin up to %2 s before their ranges."_s.arg(
                        QString::number(movable), earlier));
}

std::vector<PlannedPiece> confirm_piece_starts(PieceStartsToConfirm confirm, JobReporter &reporter)
{
    // `confirm` was passed by value, so the changes below touch this function's own pieces and not
    // the caller's plan.
    std::vector<PlannedPiece> &pieces = confirm.pieces;
    const std::vector<PieceStart> &starts = confirm.starts;
    const double input_duration = confirm.input_duration;
    int gradual = 0;
    int movable = 0;
    double broken_s = 0;
    double earlier_s = 0;
    for (size_t i = 0; i < pieces.size() && i < starts.size(); ++i) {
        if (starts[i].kind != KeyframeKind::gradual_refresh)
            continue;
        const PlannedPiece &piece = pieces[i];
        const RefreshSurroundings &around = starts[i].surroundings;
        ++gradual;
        // The pictures are whole again by the next keyframe, or the piece ends first.
        double broken = piece.end.value_or(input_duration) - piece.start.pts;
        // From a keyframe at 10 with the next at 15, a piece that ends at 12 is broken for at most
        // 2 s, and one that ends at 18 for at most 5 s.
        if (around.next_keyframe)
            broken = std::min(broken, *around.next_keyframe - piece.start.pts);
        broken_s = std::max(broken_s, broken);
        if (around.clean_before) {
            ++movable;
            const double clean_at = around.clean_is_first_in_file ? 0.0 : around.clean_before->pts;
            // Measured from the start that was asked for, not from the keyframe being replaced: a
            // range from 31 with its keyframe at 30 and a clean one at 24 begins 7 s early.
            earlier_s = std::max(earlier_s, piece.range_start - clean_at);
        }
    }
    if (gradual == 0)
        return pieces;
    if (!reporter.ask_yes_no(u"Broken pictures"_s,
                             broken_pictures_question(file_name(confirm.input_path), gradual,
                                                      movable, broken_s, earlier_s)))
        throw AnsweredNo();
    // Yes was an answer to begin with broken pictures, so the plan stays as it is.
    if (movable == 0)
        return pieces;
    for (size_t i = 0; i < pieces.size() && i < starts.size(); ++i) {
        const RefreshSurroundings &around = starts[i].surroundings;
        if (starts[i].kind != KeyframeKind::gradual_refresh || !around.clean_before)
            continue;
        // A piece from the file's start carries an empty keyframe, the same form that cut_plan.cpp
        // gives it, so that equal pieces compare as equal.
        pieces[i].from_file_start = around.clean_is_first_in_file;
        pieces[i].start = around.clean_is_first_in_file ? Keyframe{} : *around.clean_before;
    }
    // A piece moved back may now begin inside the one before it, which would repeat pictures in a
    // joined file. Separate files keep one piece for each range.
    return confirm.joined ? join_overlapping(std::move(pieces)) : pieces;
}

namespace {

// How many pieces joined after others begin on open-GOP keyframes, as read for the
// pieces planned before (a piece moved since begins on a clean keyframe).
int count_open_gop_joins(const std::vector<PlannedPiece> &pieces,
                         const std::vector<PlannedPiece> &planned,
                         const std::vector<PieceStart> &starts)
{
    // The first planned piece that begins on each keyframe, by the keyframe's time.
    std::vector<std::pair<Keyframe, size_t>> planned_starts;
    // Moving and joining may have changed the number and order of the pieces, so the kinds are
    // found again by keyframe instead of by position.
    for (size_t i = 0; i < planned.size() && i < starts.size(); ++i)
        if (!planned[i].from_file_start)
            planned_starts.emplace_back(planned[i].start, i);
    const auto earlier = [](const std::pair<Keyframe, size_t> &a,
                            const std::pair<Keyframe, size_t> &b) {
        // Equal times are ordered by position, so a search with position 0 lands on the first
        // planned piece at that time.
        return a.first.pts < b.first.pts || (a.first.pts == b.first.pts && a.second < b.second);
    };
    std::sort(planned_starts.begin(), planned_starts.end(), earlier);
    int open = 0;
    for (const Keyframe &keyframe : keyframes_after_joins(pieces)) {
        auto at = std::lower_bound(planned_starts.begin(), planned_starts.end(),
                                   std::pair<Keyframe, size_t>{keyframe, 0}, earlier);
        for (; at != planned_starts.end() && at->first.pts == keyframe.pts; ++at)
            if (at->first == keyframe) {
                // Adds 1 for an open GOP and then stops, so a keyframe shared by several planned
                // pieces counts once for this join. A keyframe that no planned piece began on adds
                // nothing.
                open += starts[at->second].kind == KeyframeKind::open_gop;
                break;
            }
    }
    return open;
}

void confirm_open_gop_joins(int open_joins, const QString &input_path, JobReporter &reporter)
{
    if (open_joins > 0
        && !reporter.ask_yes_no(u"Open GOP"_s,
                                open_gop_question(file_name(input_path), open_joins)))
        throw AnsweredNo();
}

// Windows takes a command line of at most 32,767 characters; the filters of a direct join
// grow with its pieces.
constexpr qsizetype direct_join_room = 24000;

// The reads in at most `count` runs of consecutive reads, as even as they go; none for
// no reads.
std::vector<std::vector<PacketRead>> in_parts(const std::vector<PacketRead> &reads, size_t count)
{
    std::vector<std::vector<PacketRead>> parts;
    const size_t share = (reads.size() + count - 1) / std::max<size_t>(count, 1);
    for (size_t i = 0; i < reads.size(); i += share)
        parts.emplace_back(reads.begin() + qsizetype(i),
                           reads.begin() + qsizetype(std::min(reads.size(), i + share)));
    return parts;
}

// The packets of the reads (see direct_join_reads): those of every read, and those of each
// bounds read apart; nothing when they cannot be listed whole. `streams`: how many the
// input has (0: not known yet).
std::optional<DirectJoinListing> list_direct_join_reads(const QString &input_path,
                                                        const DirectJoinReads &reads,
                                                        size_t streams, const Tools &tools)
{
    // A timing read that is also a bounds read is listed once, apart.
    std::vector<PacketRead> together = reads.timing;
    std::erase_if(together, [&](const PacketRead &read) {
        return std::find(reads.bounds.begin(), reads.bounds.end(), read) != reads.bounds.end();
    });
    if (!reads.bounds.empty()) {
        // The reads apart, with the first one from the file's start, in one run, and the
        // other reads together in another beside it where there are cores; with cores for
        // more, each of the two is shared among two runs. Each read lists the same packets
        // whichever run makes it.
        std::vector<PacketRead> in_first;
        const int runs = runs_per_read(usable_cores());
        if (runs == 1) {
            in_first = together;
            together.clear();
        } else if (!together.empty() && !together.front().from) {
            in_first.push_back(together.front());
            together.erase(together.begin());
        }
        const size_t shares = runs >= 4 ? 2 : 1;
        const std::vector<std::vector<PacketRead>> together_parts = in_parts(together, shares);
        const std::vector<std::vector<PacketRead>> apart_parts = in_parts(reads.bounds, shares);
        std::vector<TaskResult<std::optional<std::vector<ListedPacket>>>> others;
        for (const std::vector<PacketRead> &part : together_parts)
            others.push_back(tools.context().start([&input_path, &part, &tools] {
                return list_stream_packets(input_path, part, tools);
            }));
        std::vector<TaskResult<std::optional<PacketsApart>>> later_apart;
        for (size_t i = 1; i < apart_parts.size(); ++i)
            later_apart.push_back(
                tools.context().start([&input_path, part = &apart_parts[i], streams, &tools] {
                    return list_stream_packets_apart(input_path, {}, *part, streams, tools);
                }));
        std::optional<PacketsApart> listed =
            list_stream_packets_apart(input_path, in_first, apart_parts.front(), streams, tools);
        std::vector<std::vector<ListedPacket>> apart;
        if (listed)
            apart = std::move(listed->apart);
        for (auto &run : later_apart) {
            std::optional<PacketsApart> part = run.get();
            if (!part)
                listed.reset();
            else
                apart.insert(apart.end(), std::make_move_iterator(part->apart.begin()),
                             std::make_move_iterator(part->apart.end()));
        }
        std::vector<ListedPacket> together_packets;
        for (auto &run : others) {
            const std::optional<std::vector<ListedPacket>> part = run.get();
            if (!part)
                return std::nullopt;
            together_packets.insert(together_packets.end(), part->begin(), part->end());
        }
        if (listed) {
            DirectJoinListing listing{listed->first, {}};
            listing.packets.insert(listing.packets.end(), listed->together.begin(),
                                   listed->together.end());
            listing.packets.insert(listing.packets.end(), together_packets.begin(),
                                   together_packets.end());
            if (reads.first_read_bounds)
                listing.bounds.push_back(listed->first);
            for (std::vector<ListedPacket> &read : apart) {
                listing.packets.insert(listing.packets.end(), read.begin(), read.end());
                listing.bounds.push_back(std::move(read));
            }
            return listing;
        }
    }
    const auto packets = list_stream_packets(input_path, reads.timing, tools);
    if (!packets)
        return std::nullopt;
    return DirectJoinListing{*packets, {}};
}

// The reads of the early listing with the read to the end (last of the timing reads, as
// it begins after all others), as direct_join_reads would give them for its stretches.
DirectJoinReads early_reads_in_all(const EarlyListing &early)
{
    DirectJoinReads reads = early.reads;
    if (early.to_the_end)
        reads.timing.push_back(*early.to_the_end);
    return reads;
}

// The early listing, when it was made for the reads that the pieces need and every part
// of it was listed; nothing otherwise.
std::optional<DirectJoinListing> early_listing_for(EarlyListing &early,
                                                   const DirectJoinReads &reads, size_t streams)
{
    if (marker_packets(streams) != marker_packets(0) || !early.listing.valid()
        || early_reads_in_all(early) != reads || (early.to_the_end && !early.tail.valid()))
        return std::nullopt;
    try {
        std::optional<DirectJoinListing> listing = early.listing.get();
        if (!listing)
            return std::nullopt;
        if (early.to_the_end) {
            const std::optional<std::vector<ListedPacket>> tail = early.tail.get();
            if (!tail)
                return std::nullopt;
            // The reads together come before those apart; the first read, from the file's
            // start, is one apart that comes first.
            size_t apart = 0;
            for (size_t i = reads.first_read_bounds ? 1 : 0; i < listing->bounds.size(); ++i)
                apart += listing->bounds[i].size();
            listing->packets.insert(listing->packets.end() - qsizetype(apart), tail->begin(),
                                    tail->end());
        }
        return listing;
    } catch (const ProbeError &) {
        // Read again, the usual way, which tells what went wrong.
        return std::nullopt;
    }
}

std::optional<DirectJoinListing> list_direct_join_packets(const PiecesToJoin &job,
                                                          const StreamSelection &streams,
                                                          const Tools &tools)
{
    const DirectJoinReads reads =
        direct_join_reads({job.input_path, job.pieces, job.input, streams});
    const size_t stream_count = job.input.layout.streams.size();
    if (job.early)
        if (std::optional<DirectJoinListing> early =
                early_listing_for(*job.early, reads, stream_count))
            return early;
    return list_direct_join_reads(job.input_path, reads, stream_count, tools);
}

// Copies the pieces straight into the output in one FFmpeg run (see DirectJoin), from the
// packets listed for them (and the plan made from them beforehand, if any); nothing when
// the packets do not allow it, before anything is written.
std::shared_ptr<const JobWorkspace>
join_pieces_directly(const PiecesToJoin &job, const StreamSelection &streams,
                     const std::optional<DirectJoinListing> &listing,
                     std::optional<DirectJoin> plan, JobReporter &reporter, const Tools &tools)
{
    if (!listing)
        return nullptr;
    if (!plan)
        plan = plan_direct_join({job.input_path, job.pieces, job.input, streams}, listing->packets,
                                listing->bounds);
    if (!plan || plan->stream_arguments.join(u' ').size() > direct_join_room)
        return nullptr;

    const auto workspace =
        std::make_shared<JobWorkspace>(tools.context(), parent_folder(job.output_path));
    OutputFile output(job.output_path, tools.context());
    const int total = int(job.pieces.size());
    const double planned_total = planned_length(job.pieces, job.input.duration_s);
    // The status names the piece the run is copying, by how much it has written.
    std::vector<double> piece_ends;
    for (const PlannedPiece &piece : job.pieces)
        piece_ends.push_back((piece_ends.empty() ? 0.0 : piece_ends.back())
                             + planned_length(piece, job.input.duration_s));
    int copying = 0;
    const auto copying_status = [&] {
        reporter.status(u"Extracting segment %1/%2..."_s.arg(copying + 1).arg(total), 0);
    };
    copying_status();
    JobProgress progress(reporter, planned_total);
    const ProgressSink bar = progress.next_run(planned_total);
    const ProgressSink written = [&](double seconds) {
        if (bar)
            bar(seconds);
        bool moved_on = false;
        while (copying + 1 < total && seconds >= piece_ends[size_t(copying)]) {
            ++copying;
            moved_on = true;
        }
        if (moved_on)
            copying_status();
    };
    const QString ext = extension(job.input_path);
    JoinRequest join{{}, output.path(), ext};
    if (job.add_chapters)
        join.chapter_durations = plan->chapter_lengths;
    join.metadata_source = job.input_path;
    join.streams = JoinStreams{{}, job.input_path, streams.covers};
    // The run's clock does not say how far it is; its bytes do, at the input's own rate.
    const double bytes_per_second =
        double(QFileInfo(job.input_path).size()) / std::max(job.input.duration_s, 1e-3);
    const ExpectedOutput expected{count_streams(job.input.layout, streams), planned_total};
    output.check_ahead(expected, workspace->folder(), tools);
    const ToolResult joined =
        join_directly(*plan, join, *workspace, tools, written, bytes_per_second);
    if (!joined.success)
        throw JobFailure(u"Failed to merge segments:\n"_s + output.named_as_final(joined.error));
    if (const std::optional<QString> problem = output.finish(joined.warnings, expected, tools))
        throw JobFailure(u"Failed to merge segments:\n"_s + *problem);
    return workspace;
}

// Cuts the pieces into a workspace, one by one, and joins them from there.
std::shared_ptr<const JobWorkspace> cut_pieces_and_join(const PiecesToJoin &job,
                                                        const StreamSelection &streams,
                                                        JobReporter &reporter, const Tools &tools)
{
    const QString &input_path = job.input_path;
    const std::vector<PlannedPiece> &pieces = job.pieces;
    const MeasuredInput &input = job.input;
    const QString ext = extension(input_path);

    const auto workspace =
        std::make_shared<JobWorkspace>(tools.context(), parent_folder(job.output_path));
    const int total = int(pieces.size());
    const double planned_total = planned_length(pieces, input.duration_s);
    // Every piece is written twice: cut into the workspace, then joined.
    JobProgress progress(reporter, 2 * planned_total);
    const auto cut = [&](int i) {
        reporter.status(u"Extracting segment %1/%2..."_s.arg(i + 1).arg(total), 0);
        return cut_piece({input_path, pieces[size_t(i)], input.layout, streams,
                          workspace->segment_path(i, ext), PieceUse{true}},
                         tools,
                         progress.next_run(planned_length(pieces[size_t(i)], input.duration_s)));
    };
    // Made before the first cut, so that an output folder that cannot be written fails at
    // once.
    OutputFile output(job.output_path, tools.context());

    QStringList segments;
    // Every piece is measured, chapters or not, while the next one is cut: a piece that
    // cannot be read fails the job. The measurements end before the workspace does.
    std::vector<TaskResult<PieceTiming>> measuring;
    const auto measured = [&measuring] {
        std::vector<PieceTiming> timings;
        for (TaskResult<PieceTiming> &timing : measuring)
            timings.push_back(timing.get());
        return timings;
    };
    for (int i = 0; i < total; ++i) {
        const ToolResult result = cut(i);
        if (!result.success) {
            // A piece before that cannot be read is the first failure.
            measured();
            throw JobFailure(u"Failed to extract segment %1:\n"_s.arg(i + 1) + result.error);
        }
        const QString segment = workspace->segment_path(i, ext);
        const double length = planned_length(pieces[size_t(i)], input.duration_s);
        measuring.push_back(tools.context().start(
            [segment, length, tools] { return probe_piece_timing(segment, length, tools); }));
        segments.append(segment);
    }
    const std::vector<PieceTiming> timings = measured();
    const JoinPlacement placement = place_pieces(timings);

    reporter.status(u"Merging segments..."_s, 0);
    JoinRequest join{segments, output.path(), ext};
    if (job.add_chapters)
        join.chapter_durations = placement.chapter_lengths;
    join.metadata_source = input_path;
    join.file_durations = placement.lengths;
    // A piece from the start of an MP4 or MOV may hold pictures that the input's edit list
    // hides, at times before 0; the join keeps them there, hidden.
    join.keep_first_file_times =
        pieces.front().from_file_start && is_mov_family(ext) && timings.front().hides_pictures;
    join.streams = JoinStreams{{}, input_path, streams.covers};
    // The plan, not what the pieces measured: a piece that came out short would make a
    // short file look whole.
    const ExpectedOutput expected{count_streams(input.layout, streams), planned_total};
    output.check_ahead(expected, workspace->folder(), tools);
    const ToolResult joined =
        join_segments(join, *workspace, tools, progress.next_run(planned_total));
    if (!joined.success)
        throw JobFailure(u"Failed to merge segments:\n"_s + output.named_as_final(joined.error));
    if (const std::optional<QString> problem = output.finish(joined.warnings, expected, tools))
        throw JobFailure(u"Failed to merge segments:\n"_s + *problem);
    return workspace;
}

} // namespace

std::shared_ptr<const JobWorkspace> cut_and_join_pieces(PiecesToJoin job, JobReporter &reporter,
                                                        const Tools &tools)
{
    job.pieces = join_decoded_twice(std::move(job.pieces));
    const QString ext = extension(job.input_path);
    const StreamSelection streams = select_streams(job.input.layout, ext);
    warn_about_left_out_streams(streams, ext, reporter);
    const bool direct = suits_direct_join(job.input.layout, streams, ext);
    // The packets a direct join needs are listed, and the run planned from them, while the
    // keyframes are read and the questions asked, which come before anything is written
    // for the join; it goes on from the pieces as the answers leave them (a keyframe's kind
    // may move them, and then they are listed and planned again).
    struct Listed {
        std::optional<DirectJoinListing> listing;
        std::optional<DirectJoin> plan;
    };
    TaskResult<Listed> listing;
    if (direct)
        listing = tools.context().start([&job, &streams, &tools] {
            Listed listed{list_direct_join_packets(job, streams, tools), std::nullopt};
            if (listed.listing)
                listed.plan = plan_direct_join({job.input_path, job.pieces, job.input, streams},
                                               listed.listing->packets, listed.listing->bounds);
            return listed;
        });
    std::vector<ProbedPacket> read_before;
    if (job.early && job.early->keyframes.valid()) {
        try {
            read_before = job.early->keyframes.get();
        } catch (const ProbeError &) {
            // Read again below, which tells what went wrong.
        }
    }
    const std::vector<PieceStart> starts =
        read_piece_starts(job.input_path, job.pieces, job.input, tools, read_before);
    std::vector<PlannedPiece> settled = confirm_piece_starts(
        {job.pieces, starts, job.input.duration_s, true, job.input_path}, reporter);
    confirm_open_gop_joins(count_open_gop_joins(settled, job.pieces, starts), job.input_path,
                           reporter);
    if (direct) {
        Listed listed = listing.get();
        const bool moved = settled != job.pieces;
        job.pieces = std::move(settled);
        if (moved)
            listed = {list_direct_join_packets(job, streams, tools), std::nullopt};
        if (std::shared_ptr<const JobWorkspace> workspace = join_pieces_directly(
                job, streams, listed.listing, std::move(listed.plan), reporter, tools))
            return workspace;
    } else {
        job.pieces = std::move(settled);
    }
    return cut_pieces_and_join(job, streams, reporter, tools);
}

} // namespace trimora
