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

std::vector<ExtractRange> parse_range_entries(const QStringList &entries)
{
    std::vector<ExtractRange> ranges;
    for (const QString &entry : entries) {
        const QStringList pieces = entry.split(u" - "_s);
        if (pieces.size() == 2)
            ranges.push_back({pieces[0].trimmed(), pieces[1].trimmed()});
    }
    return ranges;
}

void sort_ranges_by_start(std::vector<ExtractRange> &ranges)
{
    std::vector<std::pair<double, ExtractRange>> keyed;
    keyed.reserve(ranges.size());
    for (const ExtractRange &range : ranges)
        keyed.emplace_back(time_to_seconds(range.start), range);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < ranges.size(); ++i)
        ranges[i] = keyed[i].second;
}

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

std::vector<TimeRange> ranges_in_seconds(const std::vector<ExtractRange> &ranges)
{
    std::vector<TimeRange> seconds;
    for (const ExtractRange &range : ranges)
        seconds.push_back({time_to_seconds(range.start), time_to_seconds(range.end)});
    return seconds;
}

// A part that is cut and is being checked and moved into place, while the next one is
// cut. The check ends before its output does.
struct FinishingPart {
    int number = 0;
    std::unique_ptr<OutputFile> output;
    TaskResult<std::optional<QString>> problem;
};

void extract_separate_files(const ExtractJobInputs &in, const MeasuredInput &input,
                            const std::vector<PlannedPiece> &pieces, JobReporter &reporter,
                            const Tools &tools)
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
    std::optional<JobWorkspace> workspace;
    const auto failed = [&](int n, const QString &problem) {
        reporter.error(u"Error"_s, u"Failed to extract part %1:\n"_s.arg(n) + problem);
    };
    // Waits for the part before; false when it failed, which has then been reported.
    std::optional<FinishingPart> finishing;
    const auto finished_before = [&] {
        if (!finishing)
            return true;
        const std::optional<QString> problem = finishing->problem.get();
        const int n = finishing->number;
        finishing.reset();
        if (problem)
            failed(n, *problem);
        return !problem;
    };
    for (int n = 1; n <= total; ++n) {
        reporter.status(u"Processing part %1/%2..."_s.arg(n).arg(total), 0);
        const PlannedPiece &piece = pieces[size_t(n - 1)];
        std::unique_ptr<OutputFile> output;
        try {
            output = std::make_unique<OutputFile>(
                extract_part_output_path(in.input_path, in.output_folder, n), tools.context());
        } catch (const JobFailure &e) {
            if (finished_before())
                failed(n, QString::fromUtf8(e.what()));
            return;
        }
        const double length = planned_length(piece, input.duration_s);
        ToolResult result;
        if (copied_twice(piece)) {
            if (!workspace)
                workspace.emplace(tools.context());
            const QString cut = workspace->segment_path(n, ext);
            result = cut_piece(in.input_path, piece, input.layout, streams, cut, tools,
                               PieceUse{true}, progress.next_run(length));
            if (result.success) {
                const QString cut_warnings = result.warnings;
                result = add_cover_pictures(cut, in.input_path, streams.covers, output->path(),
                                            tools, progress.next_run(length));
                result.warnings.prepend(cut_warnings + u'\n');
            }
            QFile::remove(cut);
        } else {
            result = cut_piece(in.input_path, piece, input.layout, streams, output->path(), tools,
                               {}, progress.next_run(length));
        }
        if (!finished_before())
            return;
        if (!result.success) {
            failed(n, output->named_as_final(result.error));
            return;
        }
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
    if (!finished_before())
        return;
    reporter.status(u"Successfully extracted %1 file(s)."_s.arg(total),
                    JobReporter::default_status_duration_ms);
}

} // namespace

void run_extract_job(const ExtractJobInputs &inputs, JobReporter &reporter, const Tools &tools)
{
    run_reporting_failures(reporter, [&] {
        if (const std::optional<QString> problem = input_file_problem(inputs.input_path))
            throw JobFailure(*problem);
        const bool separate = inputs.extract_mode == u"multiple";
        const QStringList outputs = extract_output_paths(inputs.input_path, inputs.output_folder,
                                                         separate, int(inputs.ranges.size()));
        if (const std::optional<QString> clash = output_onto_input(outputs, inputs.input_path))
            throw JobFailure(output_is_input_text(*clash));
        if (const std::optional<QString> too_long =
                output_name_too_long(outputs, shorter_input_name_advice))
            throw JobFailure(*too_long);
        const std::optional<MeasuredInput> measured =
            measure_input(inputs.input_path, reporter, tools);
        if (!measured)
            return;
        const std::vector<TimeRange> ranges = ranges_in_seconds(inputs.ranges);
        NotedSuccess noted(reporter, check_ranges_against_length(ranges, measured->duration_s));
        std::vector<double> starts;
        std::vector<double> ends;
        for (const TimeRange &range : ranges) {
            starts.push_back(range.start);
            if (range.end < measured->duration_s)
                ends.push_back(range.end);
        }
        KeyframeIndex index = index_keyframes(inputs.input_path, *measured, starts, ends, tools);
        std::vector<PlannedPiece> pieces =
            plan_extract(ranges, index, measured->duration_s, !separate);
        settle_piece_ends(pieces, index, inputs.input_path, *measured, tools);
        reporter.status(u"Processing video..."_s, 0);
        if (separate) {
            // A part that begins on a keyframe from which the picture is only rebuilt
            // over the next pictures is broken at its start; asked about before any is cut.
            pieces = confirm_piece_starts(
                pieces, read_piece_starts(inputs.input_path, pieces, *measured, tools),
                measured->duration_s, false, inputs.input_path, noted);
            extract_separate_files(inputs, *measured, pieces, noted, tools);
        } else {
            cut_and_join_pieces(inputs.input_path, pieces, *measured,
                                extract_single_output_path(inputs.input_path, inputs.output_folder),
                                inputs.add_chapters, noted, tools);
        }
    });
}

} // namespace trimora
