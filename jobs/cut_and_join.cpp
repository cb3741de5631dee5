#include "jobs/cut_and_join.h"

#include "common/paths.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/pipeline.h"
#include "media/probes.h"
#include "media/tool_output.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace trimora {

void run_reporting_failures(JobReporter &reporter, const std::function<void()> &body)
{
    try {
        body();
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

std::optional<InputMeasurements> measure_input(const QString &input_path, JobReporter &reporter,
                                               const QString &tool_folder)
{
    reporter.status(u"Detecting keyframe interval..."_s, 0);
    const double interval = get_keyframe_interval(input_path, tool_folder);
    try {
        return InputMeasurements{interval, get_video_duration(input_path, tool_folder)};
    } catch (const DurationError &e) {
        reporter.error(u"Error"_s, u"Failed to get video duration. The file may be corrupted.\n\n"_s
                                       + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void cut_and_join_pieces(const QString &input_path, const std::vector<PieceCut> &pieces,
                         const QString &output_path, bool add_chapters, JobReporter &reporter,
                         const QString &tool_folder)
{
    const QString ext = extension(input_path);
    const int total = int(pieces.size());

    JobWorkspace workspace;
    QStringList segments;
    std::vector<double> durations;
    for (int i = 0; i < total; ++i) {
        reporter.status(u"Extracting segment %1/%2..."_s.arg(i + 1).arg(total), 0);
        const QString segment = workspace.segment_path(i, ext);
        const PieceCut &piece = pieces[size_t(i)];
        const ToolResult result =
            cut_segment(input_path, piece.start, piece.end, segment, tool_folder);
        if (!result.success)
            throw JobFailure(u"Failed to extract segment %1:\n"_s.arg(i + 1) + result.error);
        // Every piece is measured, chapters or not: a piece that cannot be read fails here.
        durations.push_back(get_video_duration(segment, tool_folder));
        segments.append(segment);
    }

    reporter.status(u"Merging segments..."_s, 0);
    const ToolResult joined =
        join_segments(segments, output_path, ext, add_chapters ? durations : std::vector<double>{},
                      workspace, tool_folder);
    if (!joined.success)
        throw JobFailure(u"Failed to merge segments:\n"_s + joined.error);
    reporter.status(u"Successfully created: "_s + file_name(output_path),
                    JobReporter::default_status_duration_ms);
}

} // namespace trimora
