#include "jobs/delete_job.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/pipeline.h"
#include "media/probes.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace trimora {

std::vector<TimeRange> compute_keep_ranges(const std::vector<TimeRange> &delete_ranges,
                                           double duration)
{
    std::vector<TimeRange> keep;
    double position = 0.0;
    for (const TimeRange &range : delete_ranges) {
        if (position < range.start)
            keep.push_back({position, range.start});
        position = std::max(position, range.end);
    }
    if (position < duration)
        keep.push_back({position, duration});
    return keep;
}

QString delete_output_path(const QString &input_path, const QString &output_folder)
{
    return join_path(output_folder, stem(input_path) + u"_deleted"_s + extension(input_path));
}

namespace {

void cut_and_join(const DeleteJobInputs &in, const std::vector<TimeRange> &keep, double interval,
                  JobReporter &reporter, const QString &tool_folder)
{
    const QString ext = extension(in.input_path);
    const QString output = delete_output_path(in.input_path, in.output_folder);
    const int total = int(keep.size());

    JobWorkspace workspace;
    QStringList segments;
    std::vector<double> durations;
    for (int i = 0; i < total; ++i) {
        const TimeRange &range = keep[size_t(i)];
        reporter.status(u"Extracting segment %1/%2..."_s.arg(i + 1).arg(total), 0);
        const QString segment = workspace.segment_path(i, ext);
        const ToolResult result =
            cut_segment(in.input_path, format_seconds(range.start),
                        format_seconds(range.end + interval), segment, tool_folder);
        if (!result.success)
            throw JobFailure(u"Failed to extract segment %1:\n"_s.arg(i + 1) + result.error);
        durations.push_back(get_video_duration(segment, tool_folder));
        segments.append(segment);
    }

    reporter.status(u"Merging segments..."_s, 0);
    const ToolResult joined =
        join_segments(segments, output, ext, in.add_chapters ? durations : std::vector<double>{},
                      workspace, tool_folder);
    if (!joined.success)
        throw JobFailure(u"Failed to merge segments:\n"_s + joined.error);
    reporter.status(u"Successfully created: "_s + file_name(output),
                    JobReporter::default_status_duration_ms);
}

} // namespace

void run_delete_job(const DeleteJobInputs &inputs, JobReporter &reporter,
                    const QString &tool_folder)
{
    try {
        reporter.status(u"Detecting keyframe interval..."_s, 0);
        const double interval = get_keyframe_interval(inputs.input_path, tool_folder);
        double duration = 0.0;
        try {
            duration = get_video_duration(inputs.input_path, tool_folder);
        } catch (const DurationError &e) {
            reporter.error(u"Error"_s,
                           u"Failed to get video duration. The file may be corrupted.\n\n"_s
                               + QString::fromUtf8(e.what()));
            return;
        }

        std::vector<TimeRange> sorted = inputs.delete_ranges;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TimeRange &a, const TimeRange &b) { return a.start < b.start; });
        const std::vector<TimeRange> keep = compute_keep_ranges(sorted, duration);
        if (keep.empty()) {
            reporter.warning(u"Warning"_s,
                             u"All video content would be deleted. No output file created."_s);
            return;
        }
        cut_and_join(inputs, keep, interval, reporter, tool_folder);
    } catch (const std::exception &e) {
        reporter.error(u"Error"_s, u"Operation failed:\n"_s + QString::fromUtf8(e.what()));
    } catch (...) {
        reporter.error(u"Error"_s, u"Operation failed:\nAn unknown error occurred."_s);
    }
}

} // namespace trimora
