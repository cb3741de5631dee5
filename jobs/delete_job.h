#pragma once

#include "common/time_range.h"
#include "media/tool_runner.h"

#include <QString>

#include <vector>

namespace trimora {

class JobReporter;

struct DeleteJobInputs {
    QString input_path;
    QString output_folder;
    std::vector<TimeRange> delete_ranges; // sorted by start
    bool add_chapters = true;
};

QString delete_output_path(const QString &input_path, const QString &output_folder);

// Cuts what is kept into the workspace and joins it into one file. Refuses, before
// anything runs, an output that is the input itself.
void run_delete_job(const DeleteJobInputs &inputs, JobReporter &reporter, const Tools &tools);

} // namespace trimora
