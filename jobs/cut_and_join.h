#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace trimora {

class JobReporter;

// One piece of the input to cut: FFmpeg's start and end position texts.
struct PieceCut {
    QString start;
    QString end;
};

// The keyframe interval and duration of a job's input.
struct InputMeasurements {
    double keyframe_interval_s;
    double duration_s;
};

// Runs a job's body; a failure that leaves it is reported in the "Operation failed" box.
void run_reporting_failures(JobReporter &reporter, const std::function<void()> &body);

// Measures the input, reporting the progress text first. Without a duration the job
// cannot go on: the error box is reported and nothing is returned.
std::optional<InputMeasurements> measure_input(const QString &input_path, JobReporter &reporter,
                                               const QString &tool_folder);

// Cuts the pieces in order into a fresh workspace, measures each one, joins them into
// output_path (one chapter per piece when asked) and reports the success. Throws
// JobFailure; the workspace is gone before the exception leaves.
void cut_and_join_pieces(const QString &input_path, const std::vector<PieceCut> &pieces,
                         const QString &output_path, bool add_chapters, JobReporter &reporter,
                         const QString &tool_folder);

} // namespace trimora
