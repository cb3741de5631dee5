/*
 * Tests the two ends of a job's result: outcome_of, which turns what a job's body returns or
 * throws into a JobOutcome, and report_outcome, which words that outcome for the user. The first
 * test feeds finished outcomes to a recording reporter and compares the recorded calls with a
 * table. The second runs small bodies that return or throw, and inspects the outcome that comes
 * back. Its last case joins both halves, passing an outcome made from an exception on to the
 * reporter.
 */
#include "app/job_outcome_text.h"
#include "jobs/job_outcome.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"
#include "support/test_tools.h"

#include <gtest/gtest.h>

#include <stop_token>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// Builds a successful outcome for the table. The defaults leave out cut ranges and timing
// problems, so a case names only what its message depends on.
JobOutcome succeeded(JobOutcome::Succeeded::Made made, QStringList files,
                     std::vector<TimeRange> cut_at_end = {}, QStringList timing_problems = {})
{
    JobOutcome::Succeeded done;
    done.made = made;
    done.files = std::move(files);
    done.cut_at_end = std::move(cut_at_end);
    // Fixed at 10 seconds, which the expected texts show as 00:00:10.000. A range of 8 to 12
    // therefore runs past the end, and its message still gives the 12 as asked for.
    done.input_duration_s = 10;
    done.timing_problems = std::move(timing_problems);
    return {done};
}

// Every way a job ends, worded as the window shows it.
TEST(ReportOutcome, WordsEachEndAsTheWindowShowsIt)
{
    using Made = JobOutcome::Succeeded::Made;
    const QString banner = u"ffmpeg version 6.0 Copyright (c) 2000-2023 the FFmpeg developers\n"_s;
    // Twenty numbered lines, put behind the banner to make the text of the long-log case.
    QString long_log;
    for (int n = 1; n <= 20; ++n)
        long_log += u"line %1\n"_s.arg(n);
    // Each row pairs an outcome with the complete list of calls it should cause, in order. The
    // merge with timing problems expects two, the status first and the warning after it.
    const struct {
        const char *what;
        JobOutcome outcome;
        std::vector<ReportedCall> calls;
    } cases[] = {
        {"one file",
         succeeded(Made::one_file, {u"/out/clip_extracted.mp4"_s}),
         {status_call(u"Successfully created: clip_extracted.mp4"_s, 5000)}},
        {"one file, a range cut at the end",
         succeeded(Made::one_file, {u"/out/clip_deleted.mp4"_s}, {{8, 12}}),
         {status_call(u"Successfully created: clip_deleted.mp4 (the range 00:00:08.000 - "
                      u"00:00:12.000 was cut at the video's end, 00:00:10.000)"_s,
                      5000)}},
        {"separate files, two ranges cut at the end",
         succeeded(Made::separate_files, {u"/out/a_part01.mp4"_s, u"/out/a_part02.mp4"_s},
                   {{8, 12}, {9, 11}}),
         {status_call(u"Successfully extracted 2 file(s). (2 ranges were cut at the video's "
                      u"end, 00:00:10.000)"_s,
                      5000)}},
        {"a merge with timing problems",
         succeeded(Made::one_file, {u"/out/merged.mp4"_s}, {}, {u"Non-monotonic DTS"_s}),
         {status_call(u"Created with timing problems: merged.mp4"_s, 5000),
          warning_call(u"Merge Warning"_s,
                       broken_timing_text(u"merged.mp4"_s, {u"Non-monotonic DTS"_s}))}},
        {"a failed operation",
         {JobOutcome::Failed{FailureKind::operation, u"boom"_s, 0}},
         {error_call(u"Error"_s, u"Operation failed:\nboom"_s)}},
        {"a failed operation with a long log",
         {JobOutcome::Failed{FailureKind::operation, banner + long_log, 0}},
         {[&] {
             // error_call is given only a title and a text, so the details are set afterwards,
             // inside a lambda called on the spot. Both expected strings come from error_box_text
             // itself: the case checks that its two parts reach the reporter, with the prefix on
             // the text alone, and not how it divides a log.
             ReportedCall call = error_call(
                 u"Error"_s, u"Operation failed:\n"_s + error_box_text(banner + long_log).text);
             call.details = error_box_text(banner + long_log).details;
             return call;
         }()}},
        {"a failed part",
         {JobOutcome::Failed{FailureKind::part, u"boom\n"_s, 2}},
         {error_call(u"Error"_s, u"Failed to extract part 2:\nboom\n"_s)}},
        {"an input without a readable length",
         {JobOutcome::Failed{FailureKind::input_length_unreadable,
                             u"Failed to get video "
                             u"duration: bad"_s,
                             0}},
         {error_call(u"Error"_s, u"Failed to get video duration. The file may be corrupted.\n\n"
                                 u"Failed to get video duration: bad"_s)}},
        {"FFprobe failed on the input",
         {JobOutcome::Failed{FailureKind::input_tool_failed, u"FFprobe not found."_s, 0}},
         {error_call(u"Error"_s, u"FFprobe not found."_s)}},
        {"cancelled", {JobOutcome::Cancelled{}}, {status_call(u"Cancelled"_s, 5000)}},
        {"declined", {JobOutcome::Declined{}}, {status_call(u"Cancelled"_s, 5000)}},
        {"nothing left",
         {JobOutcome::NothingLeft{}},
         {warning_call(u"Warning"_s,
                       u"All video content would be deleted. No output file created."_s)}},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message, since all rows share the same expectation.
        SCOPED_TRACE(c.what);
        // A new recorder for each row, so calls from an earlier case cannot count towards this
        // one.
        RecordingReporter reporter;
        report_outcome(c.outcome, reporter);
        // Compares whole vectors, so an extra, missing or reordered call fails as well as a wrong
        // text.
        EXPECT_EQ(reporter.calls, c.calls);
    }
}

// What leaves a job's body becomes its outcome; a No that a cancel cut short is a cancel.
TEST(OutcomeOf, TurnsWhatLeavesTheBodyIntoTheOutcome)
{
    std::stop_source stopped;
    // Requested before any body runs, so the tools made from this token count as cancelled from
    // the start.
    stopped.request_stop();
    const Tools running = test_tools();
    const Tools cancelled = test_tools(QString(), stopped.get_token());

    EXPECT_TRUE(outcome_of(running, [] {
                    return JobOutcome{JobOutcome::NothingLeft{}};
                }).is<JobOutcome::NothingLeft>());
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void, not a JobOutcome.
    EXPECT_TRUE(outcome_of(running, []() -> JobOutcome {
                    throw ToolsStopped();
                }).is<JobOutcome::Cancelled>());
    EXPECT_TRUE(
        outcome_of(running, []() -> JobOutcome { throw AnsweredNo(); }).is<JobOutcome::Declined>());
    // The same exception as in the check before, but with the stop already requested: the tools'
    // state, not the exception, makes this Cancelled instead of Declined.
    EXPECT_TRUE(outcome_of(cancelled, []() -> JobOutcome {
                    throw AnsweredNo();
                }).is<JobOutcome::Cancelled>());

    // A JobFailure carries its own kind and part number, and all three values have to arrive
    // unchanged.
    const JobOutcome part = outcome_of(
        running, []() -> JobOutcome { throw JobFailure(u"boom"_s, FailureKind::part, 3); });
    // as gives a null pointer for another kind of outcome; ASSERT ends the test here, before the
    // lines below would dereference it.
    ASSERT_NE(part.as<JobOutcome::Failed>(), nullptr);
    EXPECT_EQ(part.as<JobOutcome::Failed>()->kind, FailureKind::part);
    EXPECT_EQ(part.as<JobOutcome::Failed>()->part, 3);
    EXPECT_EQ(part.as<JobOutcome::Failed>()->text, u"boom"_s);

    // An exception that is no JobFailure brings only its what() text, "odd", and is filed under
    // the general kind, operation.
    const JobOutcome other =
        outcome_of(running, []() -> JobOutcome { throw std::runtime_error("odd"); });
    ASSERT_NE(other.as<JobOutcome::Failed>(), nullptr);
    EXPECT_EQ(other.as<JobOutcome::Failed>()->kind, FailureKind::operation);
    EXPECT_EQ(other.as<JobOutcome::Failed>()->text, u"odd"_s);

    // An int has no what() to quote, so a fixed sentence stands in for the reason. Reporting the
    // outcome checks that sentence together with the prefix the user sees before it.
    const JobOutcome unknown = outcome_of(running, []() -> JobOutcome { throw 42; });
    RecordingReporter reporter;
    report_outcome(unknown, reporter);
    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{
                  error_call(u"Error"_s, u"Operation failed:\nAn unknown error occurred."_s)}));
}

} // namespace
} // namespace trimora::test
