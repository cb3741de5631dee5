/*
 * Turns a list of deletions into one output file by cutting what lies between them. The deletions
 * are sorted once, and that sorted list gives both the cut points handed to measure_and_index and,
 * once the length and keyframes are back, the pieces from plan_delete. Those pieces then have
 * their ends settled before cut_and_join_pieces gets them. Problems are thrown as JobFailure
 * inside the function given to outcome_of.
 */
#include "jobs/delete_job.h"

#include "common/paths.h"
#include "jobs/cut_and_join.h"
#include "jobs/cut_plan.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/output_file.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace trimora {

QString delete_output_path(const QString &input_path, const QString &output_folder)
{
    // "clip.mp4" becomes "clip_deleted.mp4" in the output folder.
    return join_path(output_folder, stem(input_path) + u"_deleted"_s + extension(input_path));
}

JobOutcome run_delete_job(const DeleteJobInputs &inputs, JobReporter &reporter, const Tools &tools)
{
    return outcome_of(tools, [&] {
        if (const std::optional<QString> problem = input_file_problem(inputs.input_path))
            throw JobFailure(*problem);
        const QString output = delete_output_path(inputs.input_path, inputs.output_folder);
        if (same_file(output, inputs.input_path))
            throw JobFailure(output_is_input_text(output));
        if (const std::optional<QString> too_long =
                output_name_too_long({output}, shorter_input_name_advice))
            throw JobFailure(*too_long);
        // plan_delete needs the deletions by start, and its merging compares a piece only with the
        // one before it.
        const std::vector<TimeRange> sorted = sorted_by_start(inputs.delete_ranges);
        IndexedInput indexed =
            measure_and_index(inputs.input_path, reporter, tools,
                              [&sorted](double duration) -> std::optional<CutPoints> {
                                  // The result is dropped here; cut_at_end comes from the later
                                  // call with the measured length.
                                  check_ranges_against_length(sorted, duration);
                                  const std::vector<TimeRange> keep =
                                      compute_keep_ranges(sorted, duration);
                                  if (keep.empty())
                                      return std::nullopt;
                                  // Kept stretches after a deletion start where it ends.
                                  CutPoints points;
                                  // Deleting 10 to 20 from 60 seconds keeps 0 to 10 and 20 to 60:
                                  // starts gets 20, ends gets 10. The file's own start and end
                                  // need no point.
                                  for (const TimeRange &range : keep) {
                                      if (range.start > 0)
                                          points.starts.push_back(range.start);
                                      if (range.end < duration)
                                          points.ends.push_back(range.end);
                                  }
                                  points.joined = stretches_of(keep, duration);
                                  return points;
                              });
        const MeasuredInput &measured = indexed.input;
        KeyframeIndex &index = indexed.index;
        JobOutcome::Succeeded done;
        done.cut_at_end = check_ranges_against_length(sorted, measured.duration_s);
        done.input_duration_s = measured.duration_s;
        // With nothing kept, plan_delete would return no pieces to cut.
        if (compute_keep_ranges(sorted, measured.duration_s).empty())
            return JobOutcome{JobOutcome::NothingLeft{}};
        std::vector<PlannedPiece> pieces = plan_delete(sorted, index, measured.duration_s);
        // Pieces leave plan_delete without last_dts or shown_until; lacking last_dts,
        // keeps_picture compares decode times with the stop instead.
        settle_piece_ends(pieces, index, inputs.input_path, measured, tools);
        done.workspace = cut_and_join_pieces(
            {inputs.input_path, pieces, measured, output, inputs.add_chapters, indexed.early},
            reporter, tools);
        done.files = {output};
        return JobOutcome{done};
    });
}

} // namespace trimora
