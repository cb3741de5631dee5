#include "jobs/delete_job.h"

#include "common/paths.h"
#include "jobs/cut_and_join.h"
#include "jobs/cut_plan.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/output_file.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace trimora {

QString delete_output_path(const QString &input_path, const QString &output_folder)
{
    return join_path(output_folder, stem(input_path) + u"_deleted"_s + extension(input_path));
}

void run_delete_job(const DeleteJobInputs &inputs, JobReporter &reporter, const Tools &tools)
{
    run_reporting_failures(reporter, [&] {
        if (const std::optional<QString> problem = input_file_problem(inputs.input_path))
            throw JobFailure(*problem);
        const QString output = delete_output_path(inputs.input_path, inputs.output_folder);
        if (same_file(output, inputs.input_path))
            throw JobFailure(output_is_input_text(output));
        if (const std::optional<QString> too_long =
                output_name_too_long({output}, shorter_input_name_advice))
            throw JobFailure(*too_long);
        const std::optional<MeasuredInput> measured =
            measure_input(inputs.input_path, reporter, tools);
        if (!measured)
            return;

        NotedSuccess noted(reporter,
                           check_ranges_against_length(inputs.delete_ranges, measured->duration_s));
        std::vector<TimeRange> sorted = inputs.delete_ranges;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TimeRange &a, const TimeRange &b) { return a.start < b.start; });
        const std::vector<TimeRange> keep = compute_keep_ranges(sorted, measured->duration_s);
        if (keep.empty()) {
            reporter.warning(u"Warning"_s,
                             u"All video content would be deleted. No output file created."_s);
            return;
        }
        // Kept stretches after a deletion start where it ends.
        std::vector<double> starts;
        std::vector<double> ends;
        for (const TimeRange &range : keep) {
            if (range.start > 0)
                starts.push_back(range.start);
            if (range.end < measured->duration_s)
                ends.push_back(range.end);
        }
        KeyframeIndex index = index_keyframes(inputs.input_path, *measured, starts, ends, tools);
        std::vector<PlannedPiece> pieces = plan_delete(sorted, index, measured->duration_s);
        settle_piece_ends(pieces, index, inputs.input_path, *measured, tools);
        cut_and_join_pieces(inputs.input_path, pieces, *measured, output, inputs.add_chapters,
                            noted, tools);
    });
}

} // namespace trimora
