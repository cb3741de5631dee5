#include "jobs/merge_job.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "jobs/cut_and_join.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/pipeline.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

QString fps_text(const std::optional<double> &fps)
{
    return fps ? format_seconds(*fps) : u"0"_s;
}

} // namespace

QStringList merge_compatibility_lines(const std::vector<MergeFileInfo> &files)
{
    QStringList lines;
    if (files.empty())
        return lines;
    const MergeFileInfo &first = files.front();

    for (size_t i = 1; i < files.size(); ++i) {
        const MergeFileInfo &file = files[i];
        if (file.extension != first.extension)
            lines.append(u"- "_s + file.file_name + u": "_s + file.extension
                         + u" format (First file: "_s + first.extension + u" format)"_s);
    }

    const VideoInfo &reference = first.info;
    for (size_t i = 1; i < files.size(); ++i) {
        const MergeFileInfo &file = files[i];
        const VideoInfo &info = file.info;
        if (info.width != reference.width || info.height != reference.height)
            lines.append(u"- "_s + file.file_name + u": "_s + QString::number(info.width) + u"x"_s
                         + QString::number(info.height) + u" (First file: "_s
                         + QString::number(reference.width) + u"x"_s
                         + QString::number(reference.height) + u")"_s);
        // An undefined rate counts as 0 in the comparison.
        if (std::abs(info.fps.value_or(0.0) - reference.fps.value_or(0.0)) > 0.01)
            lines.append(u"- "_s + file.file_name + u": "_s + fps_text(info.fps)
                         + u"fps (First file: "_s + fps_text(reference.fps) + u"fps)"_s);
        if (info.video_codec != reference.video_codec)
            lines.append(u"- "_s + file.file_name + u": "_s + info.video_codec + u" (First file: "_s
                         + reference.video_codec + u")"_s);
    }
    return lines;
}

QString incompatible_files_text(const QStringList &lines)
{
    return u"Cannot merge files with different specifications.\n\n"
           u"The following files have incompatible settings:\n\n"_s
           + lines.join(u'\n')
           + u"\n\nAll files must have the same format, resolution, frame rate, and video "
             u"codec.\nPlease use files with matching specifications."_s;
}

QString merge_output_path(const QString &output_folder, const QString &output_name)
{
    return join_path(output_folder, output_name);
}

void run_merge_job(const MergeJobInputs &inputs, JobReporter &reporter, const QString &tool_folder)
{
    run_reporting_failures(reporter, [&] {
        reporter.status(u"Merging %1 files..."_s.arg(inputs.files.size()), 0);
        const QString output = merge_output_path(inputs.output_folder, inputs.output_name);
        {
            JobWorkspace workspace;
            const QString ext =
                inputs.files.isEmpty() ? QString() : extension(inputs.files.front()).toLower();

            // Chapters are a bonus: the first duration that cannot be measured drops them all.
            std::vector<double> durations;
            if (inputs.add_chapters && (ext == u".mp4" || ext == u".mkv")) {
                try {
                    for (const QString &file : inputs.files)
                        durations.push_back(get_video_duration(file, tool_folder));
                } catch (const DurationError &) {
                    durations.clear();
                }
            }

            const ToolResult joined =
                join_segments(inputs.files, output, ext, durations, workspace, tool_folder);
            if (!joined.success)
                throw JobFailure(u"Failed to merge files:\n"_s + joined.error);
            reporter.status(u"Successfully created: "_s + file_name(output),
                            JobReporter::default_status_duration_ms);
        }
    });
}

} // namespace trimora
