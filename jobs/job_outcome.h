#pragma once

#include "common/time_range.h"
#include "jobs/job_failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace trimora {

struct Tools;
class JobWorkspace;

// How a job ended, as its body returns it. The job says what happened; the window
// words it (report_outcome in app/job_outcome_text.h).
struct JobOutcome {
    // The job wrote its files.
    struct Succeeded {
        // One file (a joined extract, a deletion, a merge) or one file per range.
        enum class Made { one_file, separate_files };
        Made made = Made::one_file;
        // The final paths of the files written, in order.
        QStringList files;
        // Ranges that ran past the input's end and were cut there, and the input's
        // length they were cut at.
        std::vector<TimeRange> cut_at_end;
        double input_duration_s = 0;
        // A merge's lines showing timestamps that ran backwards while joining: the file
        // stays, but may stutter where the files meet.
        QStringList timing_problems;
        // The job's temporary folder, if it made one: it goes with the last copy of the
        // outcome, once the success has been told, as it always went after the success
        // text.
        std::shared_ptr<const JobWorkspace> workspace;
    };
    // The job stopped on a failure; nothing it was writing was left behind.
    struct Failed {
        FailureKind kind = FailureKind::operation;
        // What went wrong, whole: a tool's log may follow the first line.
        QString text;
        // The part (from 1) a FailureKind::part failure is about.
        int part = 0;
    };
    // The user cancelled the job while it ran.
    struct Cancelled {};
    // The user answered No to a question the job asked.
    struct Declined {};
    // A deletion of everything: nothing is left to write.
    struct NothingLeft {};

    std::variant<Succeeded, Failed, Cancelled, Declined, NothingLeft> result;

    template <typename Kind> const Kind *as() const { return std::get_if<Kind>(&result); }
    template <typename Kind> bool is() const { return std::holds_alternative<Kind>(result); }
};

// Runs a job's body and turns what leaves it into the outcome: a JobFailure as its kind
// says, any other failure as a failed operation, an answer No as declined, and a stop of
// the tools as cancelled (also when a question was cut short by it).
JobOutcome outcome_of(const Tools &tools, const std::function<JobOutcome()> &body);

} // namespace trimora
