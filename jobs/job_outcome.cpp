#include "jobs/job_outcome.h"

#include "media/tool_runner.h"

namespace trimora {

JobOutcome outcome_of(const Tools &tools, const std::function<JobOutcome()> &body)
{
    // Whatever the job made so far went with the stack that led to each handler.
    try {
        return body();
    } catch (const AnsweredNo &) {
        // A question that a cancel cut short answers No too, but the user cancelled.
        if (tools.stop.stop_requested())
            return {JobOutcome::Cancelled{}};
        return {JobOutcome::Declined{}};
    } catch (const ToolsStopped &) {
        return {JobOutcome::Cancelled{}};
    } catch (const JobFailure &e) {
        return {JobOutcome::Failed{e.kind, QString::fromUtf8(e.what()), e.part}};
    } catch (const std::exception &e) {
        return {JobOutcome::Failed{FailureKind::operation, QString::fromUtf8(e.what()), 0}};
    } catch (...) {
        return {JobOutcome::Failed{FailureKind::operation,
                                   QStringLiteral("An unknown error occurred."), 0}};
    }
}

} // namespace trimora
