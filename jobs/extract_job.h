#pragma once

#include "common/time_range.h"
#include "jobs/job_outcome.h"
#include "media/tool_runner.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace trimora {

class JobReporter;

// Whether the ranges go into one joined file or one file per range.
enum class ExtractMode { joined, separate };

struct ExtractJobInputs {
    QString input_path;
    QString output_folder;
    // In seconds, sorted by start (sorted_by_start); parts are numbered in this order.
    std::vector<TimeRange> ranges;
    ExtractMode mode = ExtractMode::joined;
    bool add_chapters = true;
};

// The output paths: stem + "_extracted" + extension, or stem + "_partNN" + extension.
QString extract_single_output_path(const QString &input_path, const QString &output_folder);
QString extract_part_output_path(const QString &input_path, const QString &output_folder, int part);

// Every file the job writes: the single file, or one part per range.
QStringList extract_output_paths(const QString &input_path, const QString &output_folder,
                                 bool separate, int range_count);

// Cuts the ranges into one joined file or one file per range, reporting its progress
// and questions as it goes, and returns how it ended. Refuses, before anything runs, an
// output that is the input itself.
JobOutcome run_extract_job(const ExtractJobInputs &inputs, JobReporter &reporter,
                           const Tools &tools);

} // namespace trimora
