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
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace trimora {

QString extract_single_output_path(const QString &input_path, const QString &output_folder)
{
    return join_path(output_folder, stem(input_path) + u"_extracted"_s + extension(input_path));
}

QString extract_part_output_path(const QString &input_path, const QString &output_folder, int part)
{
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

// A part that is cut and is being checked and moved into place, while the next one is
// cut. The check ends before its output does.
struct FinishingPart {
    int number = 0;
    std::unique_ptr<OutputFile> output;
    TaskResult<std::optional<QString>> problem;
};

// Gives `done` the parts written and the workspace. Throws JobFailure
// (FailureKind::part) for the first part that fails; the parts before it stay.
void extract_separate_files(const ExtractJobInputs &in, const MeasuredInput &input,
                            const std::vector<PlannedPiece> &pieces, JobReporter &reporter,
                            const Tools &tools, JobOutcome::Succeeded &done)
{
    const QString ext = extension(in.input_path);
    const StreamSelection streams = select_streams(input.layout, ext);
    warn_about_left_out_streams(streams, ext, reporter);
    const int total = int(pieces.size());
    // A part that starts after the input's start is cut without its cover pictures and
    // then copied once more with them.
    const auto copied_twice = [&](const PlannedPiece &piece) {
        return !streams.covers.empty() && !piece.from_file_start;
    };
    double written_total = 0;
    for (const PlannedPiece &piece : pieces)
        written_total += planned_length(piece, input.duration_s) * (copied_twice(piece) ? 2 : 1);
    JobProgress progress(reporter, written_total);
    std::shared_ptr<JobWorkspace> workspace;
    const auto failed = [](int n, const QString &problem) {
        return JobFailure(problem, FailureKind::part, n);
    };
    QStringList written;
    // Waits for the part before; throws when it failed.
    std::optional<FinishingPart> finishing;
    const auto finish_before = [&] {
        if (!finishing)
            return;
        const std::optional<QString> problem = finishing->problem.get();
        const int n = finishing->number;
        finishing.reset();
        if (problem)
            throw failed(n, *problem);
        written.append(extract_part_output_path(in.input_path, in.output_folder, n));
    };
    for (int n = 1; n <= total; ++n) {
        reporter.status(u"Processing part %1/%2..."_s.arg(n).arg(total), 0);
        const PlannedPiece &piece = pieces[size_t(n - 1)];
        std::unique_ptr<OutputFile> output;
        try {
            output = std::make_unique<OutputFile>(
                extract_part_output_path(in.input_path, in.output_folder, n), tools.context());
        } catch (const JobFailure &e) {
            finish_before();
            throw failed(n, QString::fromUtf8(e.what()));
        }
        const double length = planned_length(piece, input.duration_s);
        ToolResult result;
        if (copied_twice(piece)) {
            if (!workspace)
                workspace = std::make_shared<JobWorkspace>(tools.context(), in.output_folder);
            const QString cut = workspace->segment_path(n, ext);
            result = cut_piece({in.input_path, piece, input.layout, streams, cut, PieceUse{true}},
                               tools, progress.next_run(length));
            if (result.success) {
                const QString cut_warnings = result.warnings;
                result = add_cover_pictures({cut, in.input_path, streams.covers, output->path()},
                                            tools, progress.next_run(length));
                result.warnings.prepend(cut_warnings + u'\n');
            }
            QFile::remove(cut);
        } else {
            result = cut_piece({in.input_path, piece, input.layout, streams, output->path(), {}},
                               tools, progress.next_run(length));
        }
        finish_before();
        if (!result.success)
            throw failed(n, output->named_as_final(result.error));
        // A part runs from its first picture to its end, or to the end of the input.
        const double end = std::min(piece.end.value_or(input.duration_s), input.duration_s);
        const ExpectedOutput expected{count_streams(input.layout, streams),
                                      end - piece_start_seconds(piece)};
        OutputFile *file = output.get();
        finishing = FinishingPart{
            n, std::move(output),
            tools.context().start([file, warnings = result.warnings, expected, tools] {
                return file->finish(warnings, expected, tools);
            })};
    }
    finish_before();
    done.files = written;
    done.workspace = workspace;
}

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
            measure_and_index(inputs.input_path, reporter, tools, [&ranges](double duration) {
                check_ranges_against_length(ranges, duration);
                CutPoints points;
                for (const TimeRange &range : ranges) {
                    points.starts.push_back(range.start);
                    if (range.end < duration)
                        points.ends.push_back(range.end);
                }
                return std::optional(points);
            });
        const MeasuredInput &measured = indexed.input;
        KeyframeIndex &index = indexed.index;
        JobOutcome::Succeeded done;
        done.cut_at_end = check_ranges_against_length(ranges, measured.duration_s);
        done.input_duration_s = measured.duration_s;
        std::vector<PlannedPiece> pieces =
            plan_extract(ranges, index, measured.duration_s, !separate);
        settle_piece_ends(pieces, index, inputs.input_path, measured, tools);
        reporter.status(u"Processing video..."_s, 0);
        if (separate) {
            // A part that begins on a keyframe from which the picture is only rebuilt
            // over the next pictures is broken at its start; asked about before any is
            // cut.
            pieces = confirm_piece_starts(
                {pieces, read_piece_starts(inputs.input_path, pieces, measured, tools),
                 measured.duration_s, false, inputs.input_path},
                reporter);
            done.made = JobOutcome::Succeeded::Made::separate_files;
            extract_separate_files(inputs, measured, pieces, reporter, tools, done);
        } else {
            const QString output =
                extract_single_output_path(inputs.input_path, inputs.output_folder);
            done.workspace = cut_and_join_pieces(
                {inputs.input_path, pieces, measured, output, inputs.add_chapters}, reporter,
                tools);
            done.files = {output};
        }
        return JobOutcome{done};
    });
}

} // namespace trimora
