#include "jobs/extract_job.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "jobs/cut_and_join.h"
#include "jobs/job_reporter.h"
#include "jobs/pipeline.h"
#include "timecode/timecode.h"

#include <algorithm>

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

namespace {

void extract_separate_files(const ExtractJobInputs &in, double interval, double duration,
                            JobReporter &reporter, const QString &tool_folder)
{
    const int total = int(in.ranges.size());
    for (int n = 1; n <= total; ++n) {
        const ExtractRange &range = in.ranges[size_t(n - 1)];
        reporter.status(u"Processing part %1/%2..."_s.arg(n).arg(total), 0);
        const double end = std::min(time_to_seconds(range.end) + interval, duration);
        const ToolResult result =
            cut_segment(in.input_path, range.start, format_seconds(end),
                        extract_part_output_path(in.input_path, in.output_folder, n), tool_folder);
        if (!result.success) {
            reporter.error(u"Error"_s, u"Failed to extract part %1:\n"_s.arg(n) + result.error);
            return;
        }
    }
    reporter.status(u"Successfully extracted %1 file(s)."_s.arg(total),
                    JobReporter::default_status_duration_ms);
}

void extract_single_file(const ExtractJobInputs &in, double interval, JobReporter &reporter,
                         const QString &tool_folder)
{
    // The start goes to FFmpeg as typed; the end is extended, not capped at the duration.
    std::vector<PieceCut> pieces;
    for (const ExtractRange &range : in.ranges)
        pieces.push_back({range.start, format_seconds(time_to_seconds(range.end) + interval)});
    cut_and_join_pieces(in.input_path, pieces,
                        extract_single_output_path(in.input_path, in.output_folder),
                        in.add_chapters, reporter, tool_folder);
}

} // namespace

void run_extract_job(const ExtractJobInputs &inputs, JobReporter &reporter,
                     const QString &tool_folder)
{
    run_reporting_failures(reporter, [&] {
        const std::optional<InputMeasurements> measured =
            measure_input(inputs.input_path, reporter, tool_folder);
        if (!measured)
            return;
        reporter.status(u"Processing video..."_s, 0);
        if (inputs.extract_mode == u"multiple")
            extract_separate_files(inputs, measured->keyframe_interval_s, measured->duration_s,
                                   reporter, tool_folder);
        else
            extract_single_file(inputs, measured->keyframe_interval_s, reporter, tool_folder);
    });
}

} // namespace trimora
