#include "jobs/cut_and_join.h"

#include "common/paths.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/output_file.h"
#include "jobs/pipeline.h"
#include "media/keyframe_index.h"
#include "media/probes.h"
#include "media/tool_output.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <future>
#include <numeric>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace trimora {

void run_reporting_failures(JobReporter &reporter, const std::function<void()> &body)
{
    try {
        body();
    } catch (const ToolsStopped &) {
        // The user asked for it: nothing failed. Whatever the job made so far went with
        // the stack that led here.
        reporter.status(u"Cancelled"_s, JobReporter::default_status_duration_ms);
    } catch (const std::exception &e) {
        const ErrorBoxText box = error_box_text(QString::fromUtf8(e.what()));
        if (box.details.isEmpty())
            reporter.error(u"Error"_s, u"Operation failed:\n"_s + box.text);
        else
            reporter.error(u"Error"_s, u"Operation failed:\n"_s + box.text, box.details);
    } catch (...) {
        reporter.error(u"Error"_s, u"Operation failed:\nAn unknown error occurred."_s);
    }
}

JobProgress::JobProgress(JobReporter &reporter, double total_seconds)
    : reporter(reporter)
    , total(total_seconds)
{
    reporter.progress(0);
}

ProgressSink JobProgress::next_run(double seconds)
{
    done += current;
    current = seconds;
    if (!(total > 0))
        return {};
    return [this, before = done, seconds](double written) {
        reporter.progress(std::clamp((before + std::min(written, seconds)) / total, 0.0, 1.0));
    };
}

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

std::optional<MeasuredInput> measure_input(const QString &input_path, JobReporter &reporter,
                                           const Tools &tools)
{
    reporter.status(u"Detecting keyframe interval..."_s, 0);
    try {
        return measure_input_file(input_path, tools);
    } catch (const DurationError &e) {
        reporter.error(u"Error"_s, u"Failed to get video duration. The file may be corrupted.\n\n"_s
                                       + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

KeyframeIndex index_keyframes(const QString &input_path, const MeasuredInput &input,
                              const std::vector<double> &points, const std::vector<double> &ends,
                              const Tools &tools)
{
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
    std::vector<double> ends;
    for (const PlannedPiece &piece : pieces)
        if (piece.end)
            ends.push_back(*piece.end);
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
            if (joined && *joined > 0)
                length = *joined;
        }
        placement.lengths.push_back(length);
    }
    for (size_t i = 0; i < timings.size(); ++i)
        placement.chapter_lengths.push_back(
            placement.lengths[i] + (i + 1 < timings.size() ? timings[i + 1].picture_lead_s : 0.0)
            - (i > 0 ? timings[i].picture_lead_s : 0.0));
    return placement;
}

QString open_gop_question(const QString &input_name, int pieces)
{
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

namespace {

// How many pieces joined after others begin on keyframes that depend on earlier pictures.
int count_open_gop_joins(const QString &input_path, const std::vector<PlannedPiece> &pieces,
                         const MeasuredInput &input, const Tools &tools)
{
    const InputStream *video = input.layout.stream(input.layout.first_video_index());
    if (!video)
        return 0;
    return count_keyframes_depending_on_earlier(
        input_path, video->codec, keyframes_after_joins(pieces), input.layout.start_time, tools);
}

void confirm_open_gop_joins(int open_joins, const QString &input_path, JobReporter &reporter)
{
    if (open_joins > 0
        && !reporter.ask_yes_no(u"Open GOP"_s,
                                open_gop_question(file_name(input_path), open_joins)))
        throw ToolsStopped();
}

// A cut made on a thread of its own, so that the job's thread can wait for a probe and
// ask its question meanwhile. Leaving before the result was taken stops the cut and
// waits for it; so does a stop of the job's tools.
class BackgroundCut {
public:
    BackgroundCut(const Tools &tools, std::function<ToolResult(const Tools &)> cut)
        : link(tools.stop, [this] { stop.request_stop(); })
    {
        Tools own = tools;
        own.stop = stop.get_token();
        result = std::async(std::launch::async, std::move(cut), std::move(own));
    }
    ~BackgroundCut()
    {
        if (result.valid()) {
            stop.request_stop();
            result.wait();
        }
    }
    BackgroundCut(const BackgroundCut &) = delete;
    BackgroundCut &operator=(const BackgroundCut &) = delete;

    ToolResult take() { return result.get(); }

private:
    std::stop_source stop;
    std::stop_callback<std::function<void()>> link;
    std::future<ToolResult> result;
};

} // namespace

void cut_and_join_pieces(const QString &input_path, const std::vector<PlannedPiece> &pieces,
                         const MeasuredInput &input, const QString &output_path, bool add_chapters,
                         JobReporter &reporter, const Tools &tools)
{
    const QString ext = extension(input_path);
    const int total = int(pieces.size());
    const StreamSelection streams = select_streams(input.layout, ext);
    warn_about_left_out_streams(streams, ext, reporter);

    // Every piece is written twice: cut into the workspace, then joined.
    const double planned_total = planned_length(pieces, input.duration_s);
    JobProgress progress(reporter, 2 * planned_total);

    JobWorkspace workspace;
    const auto next_cut = [&](int i) {
        reporter.status(u"Extracting segment %1/%2..."_s.arg(i + 1).arg(total), 0);
        return progress.next_run(planned_length(pieces[size_t(i)], input.duration_s));
    };
    const auto cut = [&](int i, const Tools &cut_tools, const ProgressSink &written) {
        return cut_piece(input_path, pieces[size_t(i)], input.layout, streams,
                         workspace.segment_path(i, ext), cut_tools, PieceUse{true}, written);
    };
    // The keyframes at the joins are read while the first piece is cut, and the question
    // about them comes before anything is written next to the output.
    std::future<int> open_joins = std::async(
        std::launch::async, [&] { return count_open_gop_joins(input_path, pieces, input, tools); });
    BackgroundCut first_cut(tools, [&cut, written = next_cut(0)](const Tools &cut_tools) {
        return cut(0, cut_tools, written);
    });
    confirm_open_gop_joins(open_joins.get(), input_path, reporter);
    // Made before the first cut is waited for, so that an output folder that cannot be
    // written fails at once.
    OutputFile output(output_path);

    QStringList segments;
    // Every piece is measured, chapters or not, while the next one is cut: a piece that
    // cannot be read fails the job. The measurements end before the workspace does.
    std::vector<std::future<PieceTiming>> measuring;
    const auto measured = [&measuring] {
        std::vector<PieceTiming> timings;
        for (std::future<PieceTiming> &timing : measuring)
            timings.push_back(timing.get());
        return timings;
    };
    for (int i = 0; i < total; ++i) {
        const ToolResult result = i == 0 ? first_cut.take() : cut(i, tools, next_cut(i));
        if (!result.success) {
            // A piece before that cannot be read is the first failure.
            measured();
            throw JobFailure(u"Failed to extract segment %1:\n"_s.arg(i + 1) + result.error);
        }
        const QString segment = workspace.segment_path(i, ext);
        const double length = planned_length(pieces[size_t(i)], input.duration_s);
        measuring.push_back(std::async(std::launch::async, [segment, length, tools] {
            return probe_piece_timing(segment, length, tools);
        }));
        segments.append(segment);
    }
    const std::vector<PieceTiming> timings = measured();
    const JoinPlacement placement = place_pieces(timings);
    const double joined_length =
        std::accumulate(placement.lengths.begin(), placement.lengths.end(), 0.0);

    reporter.status(u"Merging segments..."_s, 0);
    const ToolResult joined = join_segments(
        segments, output.path(), ext,
        add_chapters ? placement.chapter_lengths : std::vector<double>{}, workspace, tools,
        input_path, progress.next_run(planned_total), placement.lengths,
        // A piece from the start of an MP4 or MOV may hold pictures that the input's edit
        // list hides, at times before 0; the join keeps them there, hidden.
        pieces.front().from_file_start && is_mov_family(ext) && timings.front().hides_pictures,
        JoinStreams{{}, input_path, streams.covers});
    if (!joined.success)
        throw JobFailure(u"Failed to merge segments:\n"_s + output.named_as_final(joined.error));
    if (const std::optional<QString> problem = output.finish(
            joined.warnings, {count_streams(input.layout, streams), joined_length}, tools))
        throw JobFailure(u"Failed to merge segments:\n"_s + *problem);
    reporter.status(u"Successfully created: "_s + file_name(output_path),
                    JobReporter::default_status_duration_ms);
}

} // namespace trimora
