#pragma once

#include "app/job_outcome_text.h"
#include "jobs/delete_job.h"
#include "jobs/extract_job.h"
#include "jobs/merge_job.h"
#include "support/test_tools.h"

namespace trimora::test {

inline JobOutcome released(JobOutcome outcome)
{
    if (auto *done = std::get_if<JobOutcome::Succeeded>(&outcome.result))
        done->workspace.reset();
    return outcome;
}

// Each job run as the window runs it (in the tests' own context unless tools say
// otherwise): its body, then its outcome worded on the same
// reporter, so that the reporter hears every call the user would see, in order; then the
// workspace goes, as it does when the window lets go of the outcome.
inline JobOutcome report_extract_job(const ExtractJobInputs &inputs, JobReporter &reporter,
                                     const Tools &tools = test_tools())
{
    JobOutcome outcome = run_extract_job(inputs, reporter, tools);
    report_outcome(outcome, reporter);
    return released(std::move(outcome));
}

inline JobOutcome report_delete_job(const DeleteJobInputs &inputs, JobReporter &reporter,
                                    const Tools &tools = test_tools())
{
    JobOutcome outcome = run_delete_job(inputs, reporter, tools);
    report_outcome(outcome, reporter);
    return released(std::move(outcome));
}

inline JobOutcome report_merge_job(const MergeJobInputs &inputs, JobReporter &reporter,
                                   const Tools &tools = test_tools())
{
    JobOutcome outcome = run_merge_job(inputs, reporter, tools);
    report_outcome(outcome, reporter);
    return released(std::move(outcome));
}

} // namespace trimora::test
