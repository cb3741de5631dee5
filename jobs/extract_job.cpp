#include "jobs/extract_job.h"

#include "common/paths.h"
#include "jobs/cut_and_join.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/output_file.h"
#include "jobs/pipeline.h"
#include "media/job_context.h"
#include "timecode/timecode.h"

#include <QFile>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

using namespace Qt::StringLiterals;

namespace trimora {

QString extract_single_output_path(const QString &input_path, const QString &output_folder)
{
    return join_path(output_folder, stem(input_path) + u"_extracted"_s + extension(input_path));
}

QString extract_part_output_path(const QString &input_path, const QString &output_folder, int part)
{
    // Pads the number to two digits and lets it grow beyond them: part 3 gives "_part03", part 100
    // gives "_part100".
    return join_path(output_folder, stem(input_path) + u"_part"_s
                                        + u"%1"_s.arg(part, 2, 10, QLatin1Char('0'))
                                        + extension(input_path));
}

QStringList extract_output_paths(const QString &input_path, const QString &output_folder,
                                 bool separate, int range_count)
{
    if (!separate)
        return {extract_single_output_path(input_path, output_folder)};
    QStringList paths;
    for (int n = 1; n <= range_count; ++n)
        paths.append(extract_part_output_path(input_path, output_folder, n));
    return paths;
}

namespace {

// How many parts are cut at once on a machine with that many cores (0: unknown). Each
// FFmpeg run keeps about one core busy; even on two cores, two side by side hide each
// run's start and its output's check behind the other's copying. More than four gain
// little, as the runs then wait on the memory and the disk they share.
int parts_cut_together(unsigned cores)
{
    return int(std::clamp(cores, 2u, 4u));
}

// A part cut and checked, not yet under its final name.
struct CutPart {
    std::unique_ptr<OutputFile> output;
    std::optional<QString> problem;
};

// A part being cut in the background. It stops with the job, and when it is dropped
// before it has ended.
struct PartInFlight {
    std::stop_source stop;
    std::optional<std::stop_callback<std::function<void()>>> stops_with_job;
    TaskResult<CutPart> result;

    explicit PartInFlight(const std::stop_token &job)
        : stops_with_job(std::in_place, job, [this] { stop.request_stop(); })
    {
    }
    // Waits for the part's runs, then drops what they made here and now: left in the
    // task's shared state, the output would go with whichever thread lets go of it last.
    ~PartInFlight()
    {
        stop.request_stop();
        if (!result.valid())
            return;
        try {
            const CutPart dropped = result.get();
        } catch (...) {
            // A stopped or failed run has nothing left to drop.
        }
    }
    PartInFlight(const PartInFlight &) = delete;
    PartInFlight &operator=(const PartInFlight &) = delete;
};

// The parts of a separate-files extract, cut a few at a time in the background and
// taken in their order: each reaches its final name only once every part before it has.
class SeparateParts {
public:
    SeparateParts(const ExtractJobInputs &in, const MeasuredInput &input, const Tools &tools)
        : in(in)
        , input(input)
        , tools(tools)
        , ext(extension(in.input_path))
        , streams(select_streams(input.layout, ext))
        , at_once(parts_cut_together(unsigned(usable_cores())))
    {
    }

    const StreamSelection &selection() const { return streams; }

    // Begins cutting these pieces, one part each; whatever was begun before is dropped.
    void begin(std::vector<PlannedPiece> planned, JobReporter &reporter)
    {
        drop();
        pieces = std::move(planned);
        double written_total = 0;
        for (const PlannedPiece &piece : pieces) {
            written_total +=
                planned_length(piece, input.duration_s) * (copied_twice(piece) ? 2 : 1);
            if (copied_twice(piece) && !workspace)
                workspace = std::make_shared<JobWorkspace>(tools.context(), in.output_folder);
        }
        progress = std::make_unique<JobProgress>(reporter, written_total);
        begin_more();
    }

    // Stops and drops the parts begun and not yet taken.
    void drop()
    {
        in_flight.clear();
        begun = taken;
    }

    // Takes every part in order, the status of each first, and gives the paths written.
    // Throws JobFailure (FailureKind::part) for the first part that fails; the parts
    // before it stay, and no later one reaches its final name.
    QStringList take_all(JobReporter &reporter)
    {
        QStringList written;
        const int total = int(pieces.size());
        while (taken < total) {
            const int n = taken + 1;
            reporter.status(u"Processing part %1/%2..."_s.arg(n).arg(total), 0);
            begin_more();
            CutPart part = in_flight.front()->result.get();
            in_flight.pop_front();
            ++taken;
            if (!part.problem)
                part.problem = part.output->keep();
            if (part.problem)
                throw JobFailure(*part.problem, FailureKind::part, n);
            written.append(extract_part_output_path(in.input_path, in.output_folder, n));
        }
        return written;
    }

    std::shared_ptr<JobWorkspace> workspace;

private:
    // A part that starts after the input's start is cut without its cover pictures and
    // then copied once more with them.
    bool copied_twice(const PlannedPiece &piece) const
    {
        return !streams.covers.empty() && !piece.from_file_start;
    }

    void begin_more()
    {
        while (begun < int(pieces.size()) && int(in_flight.size()) < at_once) {
            const int n = ++begun;
            const PlannedPiece &piece = pieces[size_t(n - 1)];
            const double length = planned_length(piece, input.duration_s);
            const ProgressSink cut_bar = progress->run_beside(length);
            const ProgressSink cover_bar =
                copied_twice(piece) ? progress->run_beside(length) : ProgressSink();
            auto part = std::make_unique<PartInFlight>(tools.stop);
            part->result = tools.context().start(
                [this, n, cut_bar, cover_bar,
                 part_tools = Tools(tools.context(), tools.folder, part->stop.get_token())] {
                    return cut(n, part_tools, cut_bar, cover_bar);
                });
            in_flight.push_back(std::move(part));
        }
    }

    CutPart cut(int n, const Tools &part_tools, const ProgressSink &cut_bar,
                const ProgressSink &cover_bar) const
    {
        const PlannedPiece &piece = pieces[size_t(n - 1)];
        CutPart part;
        try {
            part.output = std::make_unique<OutputFile>(
                extract_part_output_path(in.input_path, in.output_folder, n), part_tools.context());
        } catch (const JobFailure &e) {
            part.problem = QString::fromUtf8(e.what());
            return part;
        }
        OutputFile &output = *part.output;
        ToolResult result;
        if (copied_twice(piece)) {
            const QString cut = workspace->segment_path(n, ext);
            result = cut_piece({in.input_path, piece, input.layout, streams, cut, PieceUse{true}},
                               part_tools, cut_bar);
            if (result.success) {
                const QString cut_warnings = result.warnings;
                result = add_cover_pictures({cut, in.input_path, streams.covers, output.path()},
                                            part_tools, cover_bar);
                result.warnings.prepend(cut_warnings + u'\n');
            }
            QFile::remove(cut);
        } else {
            result = cut_piece({in.input_path, piece, input.layout, streams, output.path(), {}},
                               part_tools, cut_bar);
        }
        if (!result.success) {
            part.problem = output.named_as_final(result.error);
            return part;
        }
        // A part runs from its first picture to its end, or to the end of the input.
        const double end = std::min(piece.end.value_or(input.duration_s), input.duration_s);
        part.problem = output.check(
            result.warnings,
            {count_streams(input.layout, streams), end - piece_start_seconds(piece)}, part_tools);
        return part;
    }

    const ExtractJobInputs &in;
    const MeasuredInput &input;
    const Tools &tools;
    const QString ext;
    const StreamSelection streams;
    const int at_once;
    std::vector<PlannedPiece> pieces;
    std::unique_ptr<JobProgress> progress;
    int begun = 0;
    int taken = 0;
    // Last, so that the runs, which use everything above, are stopped and waited for
    // first.
    std::deque<std::unique_ptr<PartInFlight>> in_flight;
};

} // namespace

JobOutcome run_extract_job(const ExtractJobInputs &inputs, JobReporter &reporter,
                           const Tools &tools)
{
    return outcome_of(tools, [&] {
        if (const std::optional<QString> problem = input_file_problem(inputs.input_path))
            throw JobFailure(*problem);
        const bool separate = inputs.mode == ExtractMode::separate;
        const QStringList outputs = extract_output_paths(inputs.input_path, inputs.output_folder,
                                                         separate, int(inputs.ranges.size()));
        if (const std::optional<QString> clash = output_onto_input(outputs, inputs.input_path))
            throw JobFailure(output_is_input_text(*clash));
        if (const std::optional<QString> too_long =
                output_name_too_long(outputs, shorter_input_name_advice))
            throw JobFailure(*too_long);
        const std::vector<TimeRange> &ranges = inputs.ranges;
        IndexedInput indexed =
            measure_and_index(inputs.input_path, reporter, tools, [&](double duration) {
                check_ranges_against_length(ranges, duration);
                CutPoints points;
                for (const TimeRange &range : ranges) {
                    points.starts.push_back(range.start);
                    if (range.end < duration)
                        points.ends.push_back(range.end);
                }
                if (!separate)
                    points.joined = stretches_of(ranges, duration);
                return std::optional(points);
            });
        const MeasuredInput &measured = indexed.input;
        KeyframeIndex &index = indexed.index;
        JobOutcome::Succeeded done;
        done.cut_at_end = check_ranges_against_length(ranges, measured.duration_s);
        done.input_duration_s = measured.duration_s;
        std::vector<PlannedPiece> pieces =
            plan_extract(ranges, index, measured.duration_s, !separate);
        // A part that begins on a keyframe from which the picture is only rebuilt over
        // the next pictures is broken at its start; asked about before any is cut. The
        // keyframes are read while the ends are.
        TaskResult<std::vector<PieceStart>> starts;
        if (separate)
            starts = tools.context().start([&inputs, starting = pieces, &measured, &tools] {
                return read_piece_starts(inputs.input_path, starting, measured, tools);
            });
        settle_piece_ends(pieces, index, inputs.input_path, measured, tools);
        reporter.status(u"Processing video..."_s, 0);
        if (separate) {
            // The first parts are cut while their keyframes are read. A keyframe to ask
            // about drops them: nothing is written while the question waits, and the
            // answer may move them.
            SeparateParts parts(inputs, measured, tools);
            parts.begin(pieces, reporter);
            const std::vector<PieceStart> read = starts.get();
            const bool asks = std::any_of(read.begin(), read.end(), [](const PieceStart &start) {
                return start.kind == KeyframeKind::gradual_refresh;
            });
            if (asks) {
                parts.drop();
                parts.begin(
                    confirm_piece_starts(
                        {pieces, read, measured.duration_s, false, inputs.input_path}, reporter),
                    reporter);
            }
            warn_about_left_out_streams(parts.selection(), extension(inputs.input_path), reporter);
            done.made = JobOutcome::Succeeded::Made::separate_files;
            done.files = parts.take_all(reporter);
            done.workspace = parts.workspace;
        } else {
            const QString output =
                extract_single_output_path(inputs.input_path, inputs.output_folder);
            done.workspace = cut_and_join_pieces(
                {inputs.input_path, pieces, measured, output, inputs.add_chapters, indexed.early},
                reporter, tools);
            done.files = {output};
        }
        return JobOutcome{done};
    });
}

} // namespace trimora
