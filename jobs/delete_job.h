#pragma once

#include "common/time_range.h"
#include "jobs/job_outcome.h"
#include "media/tool_runner.h"

#include <QString>

#include <vector>

namespace trimora {

class JobReporter;

struct DeleteJobInputs {
    QString input_path;
    QString output_folder;
    // In seconds, in any order: the job sorts them by start, the one place that does.
    std::vector<TimeRange> delete_ranges;
    bool add_chapters = true;
};

QString delete_output_path(const QString &input_path, const QString &output_folder);

// Cuts what is kept into the workspace and joins it into one file, and returns how it
// ended. Refuses, before anything runs, an output that is the input itself.
JobOutcome run_delete_job(const DeleteJobInputs &inputs, JobReporter &reporter,
                          const Tools &tools);

} // namespace trimora
