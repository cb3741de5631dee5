/*
 * Turns the outcome of a job into what the user reads. report_outcome picks the kind of ending and
 * passes it to report_success or report_failure, or words it itself when there is little to say.
 * JobRunner calls it on the job's worker thread, so the code here touches no widget and speaks
 * through the JobReporter alone. The two public text builders depend on nothing but their
 * arguments.
 */
#include "app/job_outcome_text.h"

#include "common/paths.h"
#include "jobs/job_reporter.h"
#include "media/tool_output.h"
#include "timecode/timecode.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

QString time_text(double seconds)
{
    // Rounds to whole milliseconds: 1.2346 s becomes 1235. Negative times become 0, and so does a
    // NaN, because std::max returns its first argument when the comparison is false.
    return milliseconds_to_time(QString::number(std::llround(std::max(0.0, seconds) * 1000)));
}

void report_success(const JobOutcome::Succeeded &done, JobReporter &reporter)
{
    const QString note = ranges_cut_at_end_note(done.cut_at_end, done.input_duration_s);
    const int status_ms = JobReporter::default_status_duration_ms;
    if (done.made == JobOutcome::Succeeded::Made::separate_files) {
        reporter.status(u"Successfully extracted %1 file(s)."_s.arg(done.files.size()) + note,
                        status_ms);
        return;
    }
    // front() on an empty list is undefined, so an outcome without files gets an empty name.
    const QString name = done.files.isEmpty() ? QString() : file_name(done.files.front());
    if (done.timing_problems.isEmpty()) {
        reporter.status(u"Successfully created: "_s + name + note, status_ms);
        return;
    }
    // The file stays: it may still be what the user wanted, but not silently.
    reporter.status(u"Created with timing problems: "_s + name, status_ms);
    // Reported after the status, so the status line already names the file when the modal box
    // opens.
    reporter.warning(u"Merge Warning"_s, broken_timing_text(name, done.timing_problems));
}

void report_failure(const JobOutcome::Failed &failed, JobReporter &reporter)
{
    // There is no default: a new FailureKind needs a case here, or its job ends without an error
    // box.
    switch (failed.kind) {
    case FailureKind::operation: {
        // A tool's whole output would bury its reason: the box shows the last lines, the
        // rest is under "Show Details...".
        const ErrorBoxText box = error_box_text(failed.text);
        // The window's reporter splits the text of a two-argument error again but passes the
        // three-argument form on as given, so details already separated must go with the latter.
        if (box.details.isEmpty())
            reporter.error(u"Error"_s, u"Operation failed:\n"_s + box.text);
        else
            reporter.error(u"Error"_s, u"Operation failed:\n"_s + box.text, box.details);
        return;
    }
    case FailureKind::part:
        // The part number is filled in before the failure text is appended, so a "%1" inside a
        // tool's output stays as it is.
        reporter.error(u"Error"_s,
                       u"Failed to extract part %1:\n"_s.arg(failed.part) + failed.text);
        return;
    case FailureKind::input_length_unreadable:
        reporter.error(u"Error"_s, u"Failed to get video duration. The file may be corrupted.\n\n"_s
                                       + failed.text);
        return;
    case FailureKind::input_tool_failed:
        reporter.error(u"Error"_s, failed.text);
        return;
    }
}

} // namespace

QString ranges_cut_at_end_note(const std::vector<TimeRange> &cut_at_end, double duration_s)
{
    if (cut_at_end.empty())
        return {};
    // The note starts with a space because the callers append it directly to their message. A
    // single range is named with its own times; for several, the count stands in for them, as in
    // "3 ranges were cut".
    if (cut_at_end.size() == 1)
        return u" (the range %1 - %2 was cut at the video's end, %3)"_s.arg(
            time_text(cut_at_end.front().start), time_text(cut_at_end.front().end),
            time_text(duration_s));
    return u" (%1 ranges were cut at the video's end, %2)"_s.arg(cut_at_end.size())
        .arg(time_text(duration_s));
}

QString broken_timing_text(const QString &output_name, const QStringList &lines)
{
    constexpr qsizetype shown_lines = 5;
    QString text = u"The merged file was created, but FFmpeg reported timestamps running "
                   u"backwards while joining, so "_s
                   + output_name
                   + u" may stutter, skip or lose its sound where the files meet:\n\n"_s
                   + lines.mid(0, shown_lines).join(u'\n');
    // Seven lines show the first five and "... and 2 more"; exactly five add nothing.
    if (lines.size() > shown_lines)
        text += u"\n... and %1 more"_s.arg(lines.size() - shown_lines);
    return text
           + u"\n\nFiles whose start was cut by stream copy often cause this. Check the "
             u"merged file before deleting the originals."_s;
}

void report_outcome(const JobOutcome &outcome, JobReporter &reporter)
{
    if (const auto *done = outcome.as<JobOutcome::Succeeded>())
        report_success(*done, reporter);
    else if (const auto *failed = outcome.as<JobOutcome::Failed>())
        report_failure(*failed, reporter);
    else if (outcome.is<JobOutcome::Cancelled>() || outcome.is<JobOutcome::Declined>())
        // Nothing failed: the user stopped it, or said No to going on.
        reporter.status(u"Cancelled"_s, JobReporter::default_status_duration_ms);
    else if (outcome.is<JobOutcome::NothingLeft>())
        reporter.warning(u"Warning"_s,
                         u"All video content would be deleted. No output file created."_s);
}

} // namespace trimora
