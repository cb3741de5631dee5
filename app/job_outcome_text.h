#pragma once

#include "jobs/job_outcome.h"

#include <QString>
#include <QStringList>

namespace trimora {

class JobReporter;

// Tells the user how a job ended: the success status (with a note for ranges cut at the
// input's end), the error box, "Cancelled", or the warning, in the order the window
// shows them.
void report_outcome(const JobOutcome &outcome, JobReporter &reporter);

// The note the success status gets for ranges that ran past the input's end ("" for none).
QString ranges_cut_at_end_note(const std::vector<TimeRange> &cut_at_end, double duration_s);

// The text of the warning about a merged file whose timestamps ran backwards.
QString broken_timing_text(const QString &output_name, const QStringList &lines);

} // namespace trimora
