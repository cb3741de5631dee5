#include "common/paths.h"
#include "common/seconds.h"
#include "jobs/cut_and_join.h"
#include "jobs/extract_job.h"
#include "support/fake_tools.h"
#include "support/job_runs.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"
#include "support/stamped_media.h"
#include "support/test_tools.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora {

// Found by argument-dependent lookup, so it has to live beside the type.
namespace test {
namespace {

// The part number is padded to two digits but not cut to them: 1 becomes 01, while 100 keeps its
// three.
TEST(ExtractOutputPaths, KeepTheStemAndTheCaseOfTheExtension)
{
    EXPECT_EQ(extract_single_output_path(u"/in/Clip.MP4"_s, u"/out"_s),
              u"/out/Clip_extracted.MP4"_s);
    EXPECT_EQ(extract_part_output_path(u"/in/Clip.MP4"_s, u"/out"_s, 1), u"/out/Clip_part01.MP4"_s);
    EXPECT_EQ(extract_part_output_path(u"/in/my.clip.mkv"_s, u"/out"_s, 100),
              u"/out/my.clip_part100.mkv"_s);
}

using ExtractJobTest = JobTest;

// MP4 and Matroska pieces are copied straight into the output by one FFmpeg run, which
// writes nothing else.
TEST_F(ExtractJobTest, SingleFileCopiesThePiecesStraightIntoTheOutputWithOneChapterEach)
{
    for (const QString &fixture : {u"gop2.mp4"_s, u"gop2.mkv"_s}) {
        SCOPED_TRACE(fixture.toStdString());
        const QString input = media_fixture(fixture);
        const QString ext = QFileInfo(fixture).suffix().prepend(u'.');
        write_logging_tool(tools, u"ffmpeg"_s);
        reporter.clear();
        const QStringList before = folder_entries(outputs.path());

        report_extract_job(
            {input, outputs.path(), {{1.5, 3.0}, {4.5, 5.0}}, ExtractMode::joined, true}, reporter,
            test_tools(tools.path()));

        const QString output_name = u"gop2_extracted"_s + ext;
        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.front(), status_call(u"Detecting keyframe interval..."_s, 0));
        EXPECT_EQ(reporter.calls.back(),
                  status_call(u"Successfully created: "_s + output_name, 5000));
        for (const ReportedCall &call : reporter.calls)
            EXPECT_EQ(call.kind, u"status"_s) << call.text.toStdString();
        const std::vector<QStringList> calls = logged_calls(tools, u"ffmpeg"_s);
        EXPECT_EQ(calls.size(), 1u) << "one run, no piece cut apart";
        EXPECT_EQ(logged_joins(calls).size(), 1u);
        // The workspace (list and chapter file) goes after the success text, not before.
        EXPECT_EQ(scratch_at_last_report().size(), 1);
        EXPECT_EQ(temp.entries(), QStringList());
        QStringList after = folder_entries(outputs.path());
        after.removeOne(output_name);
        EXPECT_EQ(after, before);

        // The first range lies in the first group of pictures, so it is copied from the
        // file's start; the second starts on the keyframe before it. Both end where typed.
        const MediaFacts &source = fixture_facts(fixture);
        const double keyframe = source.keyframe_at_or_before(4.5)->pts_time;
        const MediaFacts output = probe_media(output_file(output_name));
        EXPECT_TRUE(
            chapters_near(output.chapters, chapters_at_pieces(output, {3.0, 5.0 - keyframe}), 50));
        EXPECT_NEAR(output.duration, 3.0 + 5.0 - keyframe, 0.1);
        EXPECT_EQ(copied_piece_count({fixture_h264_packet_hashes(fixture)},
                                     h264_packet_hashes(output_file(output_name))),
                  2);
        // The bar rises with the bytes FFmpeg reports written, against the input's rate.
        const std::vector<double> &progress = reporter.progress_reports;
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_GT(progress.back(), 0.5);
        EXPECT_LE(progress.back(), 1.0);
        QFile::remove(output_file(output_name));
    }
}

// The packets that the one FFmpeg run needs, and the bytes of the keyframes it starts on,
// are read while the keyframes are found, by where the ranges lie: once the pieces are
// planned, they are at hand.
TEST_F(ExtractJobTest, SingleFileListsThePacketsOfTheJoinWhileItReadsTheKeyframes)
{
    for (const QString &fixture : {u"gop2.mp4"_s, u"gop2.mkv"_s}) {
        SCOPED_TRACE(fixture.toStdString());
        write_logging_tool(tools, u"ffprobe"_s);
        reporter.clear();
        // Neither range lies in the first group of pictures.
        report_extract_job({media_fixture(fixture),
                            outputs.path(),
                            {{2.5, 3.5}, {4.5, 5.0}},
                            ExtractMode::joined,
                            true},
                           reporter, test_tools(tools.path()));
        const QString output = output_file(u"gop2_extracted."_s + QFileInfo(fixture).suffix());
        ASSERT_TRUE(QFileInfo::exists(output)) << reporter.calls.back().text.toStdString();
        // The listing may be shared among runs side by side, but no stretch is listed
        // twice (the markers that tell reads apart aside).
        QStringList listed;
        for (const QStringList &call : logged_calls(tools, u"ffprobe"_s))
            if (call.contains(u"packet=stream_index,pts_time,dts_time,duration_time,flags"_s))
                listed += call.value(call.indexOf(u"-read_intervals"_s) + 1).split(u',');
        listed.removeIf([](const QString &read) { return read.startsWith(u"0%+#"_s); });
        EXPECT_FALSE(listed.isEmpty());
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), listed.size())
            << "listed once, before the pieces were planned: " << listed.join(u' ').toStdString();
        // So are the bytes of the keyframes the pieces begin on, from where a seek to each
        // range's start lands; none is read again at the keyframe's own time.
        QStringList byte_reads;
        for (const QStringList &call : logged_calls(tools, u"ffprobe"_s))
            if (call.contains(u"-show_data"_s))
                byte_reads += call.value(call.indexOf(u"-read_intervals"_s) + 1).split(u',');
        byte_reads.sort();
        EXPECT_EQ(byte_reads, (QStringList{u"2.500000%+#4"_s, u"4.500000%+#4"_s}));
        EXPECT_EQ(
            copied_piece_count({fixture_h264_packet_hashes(fixture)}, h264_packet_hashes(output)),
            2);
        QFile::remove(output);
    }
}

// The keyframes of an MP4 are read before its start is known, on the guess that it
// starts at 0; one that starts later is read again, and cut as the same file starting at 0.
TEST_F(ExtractJobTest, AnMp4ThatStartsLateIsCutAsOneThatStartsAtZero)
{
    QStringList hashes;
    for (const QString &fixture : {u"gop2.mp4"_s, u"gop2_late.mp4"_s}) {
        SCOPED_TRACE(fixture.toStdString());
        reporter.clear();
        report_extract_job({media_fixture(fixture),
                            outputs.path(),
                            {{1.5, 3.0}, {4.5, 5.0}},
                            ExtractMode::joined,
                            true},
                           reporter, test_tools(tools.path()));
        const QString output =
            output_file(QFileInfo(fixture).completeBaseName() + u"_extracted.mp4"_s);
        ASSERT_TRUE(QFileInfo::exists(output)) << reporter.calls.back().text.toStdString();
        if (hashes.isEmpty())
            hashes = h264_packet_hashes(output);
        else
            EXPECT_EQ(h264_packet_hashes(output), hashes);
        QFile::remove(output);
    }
    EXPECT_FALSE(hashes.isEmpty());
}

// Where the pieces cannot be copied so (an MPEG-TS input here), each is cut into the
// workspace beside the output and joined from there.
TEST_F(ExtractJobTest, SingleFileOtherwiseJoinsPiecesCutIntoTheWorkspace)
{
    const QString fixture = u"gop2.ts"_s;
    const QString input = media_fixture(fixture);
    const QString segments = output_file(u"segments"_s);
    ASSERT_TRUE(QDir().mkpath(segments));
    write_logging_tool(tools, u"ffmpeg"_s, keep_cut_outputs_lines(u"ffmpeg"_s, segments));

    report_extract_job({input, outputs.path(), {{1.5, 3.0}, {4.5, 5.0}}, ExtractMode::joined, true},
                       reporter, test_tools(tools.path()));

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{
                  status_call(u"Detecting keyframe interval..."_s, 0),
                  status_call(u"Processing video..."_s, 0),
                  status_call(u"Extracting segment 1/2..."_s, 0),
                  status_call(u"Extracting segment 2/2..."_s, 0),
                  status_call(u"Merging segments..."_s, 0),
                  status_call(u"Successfully created: gop2_extracted.ts"_s, 5000)}));
    // The first piece from the file's start, the second from a keyframe; then the join.
    const std::vector<QStringList> calls = logged_calls(tools, u"ffmpeg"_s);
    const std::vector<LoggedCut> cuts = logged_cuts(calls);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(cuts[0].output_name, u"segment_0000.ts"_s);
    EXPECT_EQ(cuts[0].keyframe_dts_ms, std::nullopt);
    EXPECT_EQ(cuts[1].output_name, u"segment_0001.ts"_s);
    EXPECT_NE(cuts[1].keyframe_dts_ms, std::nullopt);
    EXPECT_EQ(logged_joins(calls).size(), 1u);
    EXPECT_EQ(scratch_at_last_report().size(), 1);
    EXPECT_EQ(temp.entries(), QStringList());
    const double durations = probe_media(segments + u"/segment_0000.ts"_s).duration
                             + probe_media(segments + u"/segment_0001.ts"_s).duration;
    EXPECT_NEAR(probe_media(output_file(u"gop2_extracted.ts"_s)).duration, durations, 0.1);
}

// The question comes before FFmpeg runs at all; No writes nothing.
TEST_F(ExtractJobTest, TheOpenGopQuestionComesBeforeAnyCutAndNoWritesNothing)
{
    write_logging_tool(tools, u"ffmpeg"_s);
    reporter.watch = [&] { return folder_entries(outputs.path()); };

    report_extract_job({media_fixture(u"open_gop_grain.mp4"_s),
                        outputs.path(),
                        {{0.5, 1.5}, {3.2, 4.2}},
                        ExtractMode::joined,
                        true},
                       reporter, test_tools(tools.path()));

    std::vector<size_t> questions;
    for (size_t n = 0; n < reporter.calls.size(); ++n)
        if (reporter.calls[n].kind == u"ask_yes_no")
            questions.push_back(n);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(reporter.calls[questions[0]],
              question_call(u"Open GOP"_s, open_gop_question(u"open_gop_grain.mp4"_s, 1), false));
    EXPECT_EQ(reporter.watched[questions[0]], QStringList());
    EXPECT_EQ(reporter.calls.back(), status_call(u"Cancelled"_s, 5000));
    EXPECT_TRUE(logged_calls(tools, u"ffmpeg"_s).empty());
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
}

// Pieces that would begin on intra-refresh recovery points (2.52 s and 13.44 s; IDR
// pictures at 0 and 11 s) are asked about before anything is written, joined or not; a
// No ends the job as cancelled and leaves nothing, not even the first piece's cut.
TEST_F(ExtractJobTest, ANoToTheBrokenPicturesQuestionWritesNothing)
{
    const QString input = stamped_fixture(u"intra_refresh.mp4"_s);
    const std::vector<TimeRange> ranges{{3.0, 4.0}, {14.0, 15.0}};
    for (const ExtractMode mode : {ExtractMode::joined, ExtractMode::separate}) {
        SCOPED_TRACE(mode == ExtractMode::joined ? "joined" : "separate");
        reporter.clear();
        const JobOutcome outcome = report_extract_job({input, outputs.path(), ranges, mode, true},
                                                      reporter, test_tools(tools.path()));
        EXPECT_TRUE(outcome.is<JobOutcome::Declined>());

        std::vector<ReportedCall> questions;
        for (const ReportedCall &call : reporter.calls)
            if (call.kind == u"ask_yes_no")
                questions.push_back(call);
        EXPECT_EQ(questions,
                  (std::vector<ReportedCall>{question_call(
                      u"Broken pictures"_s,
                      // Broken up to the end of the second piece at most; the
                      // first moves to the file's start, the second to 11 s.
                      broken_pictures_question(u"intra_refresh.mp4"_s, 2, 2, 15.0 - 13.44, 3.0),
                      false)}));
        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.back(), status_call(u"Cancelled"_s, 5000));
        EXPECT_EQ(temp.entries(), QStringList());
        EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    }
}

TEST_F(ExtractJobTest, ACancelledJobEndsItsFFmpegAndLeavesNothingBehind)
{
    // The run that copies the pieces straight into the output, the second cut into the
    // workspace, and the two parts cut side by side hang until they are ended.
    const struct {
        QString fixture;
        QString hang;
        ExtractMode mode;
        qsizetype hung_runs;
    } cases[] = {
        {u"gop2.mp4"_s, u"[[ \" $* \" == *\" concat \"* ]]"_s, ExtractMode::joined, 1},
        {u"gop2.ts"_s, u"[[ ${@: -1} == */segment_0001.ts ]]"_s, ExtractMode::joined, 1},
        {u"gop2.mp4"_s, u"[[ ${@: -1} == *_part0?.mp4 ]]"_s, ExtractMode::separate, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture.toStdString()
                     + (c.mode == ExtractMode::joined ? " joined" : " separate"));
        reporter.clear();
        const QString pid_file = tools.file(u"pids"_s);
        QFile::remove(pid_file);
        tools.write_tool(u"ffmpeg"_s, u"if "_s + c.hang + u"; then echo $$ >> "_s
                                          + shell_quote(pid_file) + u"; exec sleep 60; fi\n"_s
                                          + exec_real_tool_line(u"ffmpeg"_s));
        std::stop_source stop;
        std::optional<JobOutcome> outcome;
        std::thread job([&] {
            outcome = report_extract_job(
                {media_fixture(c.fixture), outputs.path(), {{0.5, 1.0}, {4.5, 5.0}}, c.mode, true},
                reporter, test_tools(tools.path(), stop.get_token()));
        });
        // Waiting for the hang is no timing assertion: a stop that came earlier would end
        // the job all the same, only sooner.
        const auto hung_pids = [&] {
            return read_text_file(pid_file).split(u'\n', Qt::SkipEmptyParts);
        };
        for (int i = 0; i < 3000 && hung_pids().size() < c.hung_runs; ++i)
            QThread::msleep(10);
        ASSERT_EQ(hung_pids().size(), c.hung_runs);
        stop.request_stop();
        job.join();

        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->is<JobOutcome::Cancelled>());
        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.back(), status_call(u"Cancelled"_s, 5000));
        for (const ReportedCall &call : reporter.calls)
            EXPECT_EQ(call.kind, u"status"_s) << call.text.toStdString();
        for (const QString &pid : hung_pids())
            EXPECT_EQ(::kill(pid_t(pid.toLongLong()), 0), -1) << pid.toStdString();
        EXPECT_EQ(temp.entries(), QStringList());
        EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    }
}

TEST_F(ExtractJobTest, SingleFileWithTheChapterOptionOffHasNoChapters)
{
    // The last value turns chapters off; the rest is an ordinary joined job with a single range.
    report_extract_job(
        {media_fixture(u"gop2.mp4"_s), outputs.path(), {{0.5, 1.0}}, ExtractMode::joined, false},
        reporter, test_tools(tools.path()));

    ASSERT_FALSE(reporter.calls.empty());
    EXPECT_EQ(reporter.calls.back(),
              status_call(u"Successfully created: gop2_extracted.mp4"_s, 5000));
    const MediaFacts output = probe_media(output_file(u"gop2_extracted.mp4"_s));
    EXPECT_EQ(output.chapters, std::vector<Chapter>{});
    // From the keyframe at 0 to the typed end.
    EXPECT_NEAR(output.duration, 1.0, 0.1);
    EXPECT_EQ(temp.entries(), QStringList());
}

// FFmpeg echoes the input's name and title in its log; neither is a failure of its own.
TEST_F(ExtractJobTest, NamesAndTagsThatReadLikeFailuresAreNoFailures)
{
    // FFmpeg prints words like these itself when it fails. A job that searched the log for them
    // would take the input's name for a failure.
    const QString input = media_fixture(u"Conversion failed.mp4"_s);
    for (const ExtractMode mode : {ExtractMode::joined, ExtractMode::separate}) {
        SCOPED_TRACE(mode == ExtractMode::joined ? "joined" : "separate");
        reporter.clear();
        report_extract_job({input, outputs.path(), {{1.0, 3.0}}, mode, false}, reporter,
                           test_tools(tools.path()));
        ASSERT_FALSE(reporter.calls.empty());
        // The shared beginning of both success texts, "Successfully created" and "Successfully
        // extracted", so one check serves both modes.
        EXPECT_TRUE(reporter.calls.back().text.startsWith(u"Successfully "_s))
            << reporter.calls.back().text.toStdString();
    }
    EXPECT_EQ(temp.entries(), QStringList());
}

// An interrupted recording: its header says 12 s, its packets end half-way. The job
// says so and cuts what the file holds; a range past its real end is refused.
// Matroska declares its length in its header, an MP4 with its index first has an index
// that promises packets its data no longer holds.
TEST_F(ExtractJobTest, AnInputCutOffWhileItWasWrittenIsMeasuredByItsPackets)
{
    for (const QString &name : {u"half12.mkv"_s, u"half12.mp4"_s}) {
        SCOPED_TRACE(name.toStdString());
        reporter.clear();
        const QString input = media_fixture(name);
        const std::vector<VideoPacket> &packets = fixture_facts(name).packets;
        ASSERT_FALSE(packets.empty());
        // The largest time is taken, not the last packet's, because packets are stored in decoding
        // order and the last one need not be shown last. One picture at 25 fps lasts 1 / 25 = 0.04
        // s, which is added to reach its end.
        double real_end = 0; // the end of the last picture, at 25 fps
        for (const VideoPacket &packet : packets)
            real_end = std::max(real_end, packet.pts_time + 0.04);
        // Checks the fixture itself: the range below has to end well past the real end, or nothing
        // would be cut short.
        ASSERT_LT(real_end, 9.0);

        report_extract_job({input, outputs.path(), {{1.0, 11.0}}, ExtractMode::joined, false},
                           reporter, test_tools(tools.path()));
        ASSERT_GE(reporter.calls.size(), 2u);
        // The warning comes directly after the first status, before any text about cutting, so the
        // user learns of the short file first.
        EXPECT_EQ(reporter.calls[1].kind, u"warning"_s);
        // Only the start and the declared length are compared, as the measured end depends on the
        // file.
        EXPECT_TRUE(reporter.calls[1].text.startsWith(u"\""_s + name + u"\" ends at "_s))
            << reporter.calls[1].text.toStdString();
        EXPECT_TRUE(reporter.calls[1].text.contains(u", not at 12.0 s as it says of itself"_s))
            << reporter.calls[1].text.toStdString();
        const QString output = u"half12_extracted"_s + extension(name);
        EXPECT_TRUE(reporter.calls.back().text.startsWith(
            u"Successfully created: "_s + output
            + u" (the range 00:00:01.000 - 00:00:11.000 was cut at the video's end"_s))
            << reporter.calls.back().text.toStdString();
        // From the keyframe at or before the start to the file's real end.
        const std::optional<VideoPacket> keyframe = fixture_facts(name).keyframe_at_or_before(1.0);
        ASSERT_TRUE(keyframe);
        // Reaches from the keyframe, not from the typed 1.0, and to the measured end, not to the
        // typed 11.0.
        EXPECT_NEAR(probe_media(output_file(output)).duration, real_end - keyframe->pts_time, 0.1);
    }
    EXPECT_EQ(temp.entries(), QStringList());
}

// Matroska declares its length in its header: an output cut off after that was written
// still says it is whole. Its packets tell.
TEST_F(ExtractJobTest, AnOutputCutOffAfterItsHeaderFailsTheJob)
{
    tools.write_tool(
        u"ffmpeg"_s,
        u"real="_s + shell_quote(real_tool(u"ffmpeg"_s))
            + u"\nout=\"${@: -1}\"\ncase \"${out##*/}\" in .trimora-*) ;; *) exec \"$real\" "
              "\"$@\";; esac\n\"$real\" \"$@\" || exit\n"
              "size=$(stat -c %s \"$out\")\n"_s
            + shell_quote(real_tool(u"truncate"_s)) + u" -s $((size / 2)) \"$out\"\n"_s);
    ASSERT_TRUE(QFile::link(real_tool(u"ffprobe"_s), tools.file(u"ffprobe"_s)));
    report_extract_job(
        {media_fixture(u"long12.mkv"_s), outputs.path(), {{0.0, 10.0}}, ExtractMode::joined, false},
        reporter, test_tools(tools.path()));
    ASSERT_FALSE(reporter.calls.empty());
    EXPECT_EQ(reporter.calls.back().kind, u"error"_s);
    EXPECT_TRUE(reporter.calls.back().text.startsWith(
        u"Operation failed:\nFailed to merge segments:\nThe output is "_s))
        << reporter.calls.back().text.toStdString();
    EXPECT_TRUE(reporter.calls.back().text.endsWith(u" s long, expected 10.0 s."_s))
        << reporter.calls.back().text.toStdString();
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    EXPECT_EQ(temp.entries(), QStringList());
}

// A pipe as the input would keep FFprobe waiting for a writer.
TEST_F(ExtractJobTest, AnInputThatIsNoRegularFileIsRefused)
{
    const QString fifo = output_file(u"pipe.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    report_extract_job({fifo, outputs.path(), {{1.0, 2.0}}, ExtractMode::joined, false}, reporter,
                       test_tools(tools.path()));
    EXPECT_EQ(
        reporter.calls,
        (std::vector<ReportedCall>{error_call(
            u"Error"_s,
            u"Operation failed:\nNot a regular file (a pipe, a device or a folder): "_s + fifo)}));
}

// A range wholly past the end gave the last GOP and "Successfully created"; one that runs
// past the end is cut there, and the success says so.
TEST_F(ExtractJobTest, RangesAreCheckedAgainstTheLengthOfTheVideo)
{
    const QString input = media_fixture(u"gop2.mp4"_s);
    const double duration = probe_media(input).duration;
    const QString length = milliseconds_to_time(QString::number(std::llround(duration * 1000)));
    for (const ExtractMode mode : {ExtractMode::joined, ExtractMode::separate}) {
        SCOPED_TRACE(mode == ExtractMode::joined ? "joined" : "separate");
        reporter.clear();
        report_extract_job({input, outputs.path(), {{1.0, 2.0}, {600.0, 660.0}}, mode, false},
                           reporter, test_tools(tools.path()));
        EXPECT_EQ(
            reporter.calls,
            (std::vector<ReportedCall>{
                status_call(u"Detecting keyframe interval..."_s, 0),
                error_call(u"Error"_s, u"Operation failed:\nThe range 00:10:00.000 - "
                                       u"00:11:00.000 starts at or after the end of the "
                                       u"video, which is "_s
                                           + length + u" long.\n\nPlease check the range."_s)}));
        EXPECT_EQ(folder_entries(outputs.path()), QStringList());

        reporter.clear();
        report_extract_job({input, outputs.path(), {{3.0, 60.0}}, mode, false}, reporter,
                           test_tools(tools.path()));
        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.back().text,
                  (mode == ExtractMode::joined ? u"Successfully created: gop2_extracted.mp4"_s
                                               : u"Successfully extracted 1 file(s)."_s)
                      + u" (the range 00:00:03.000 - 00:01:00.000 was cut at the video's end, "_s
                      + length + u")"_s);
        const QStringList written = folder_entries(outputs.path());
        ASSERT_EQ(written.size(), 1);
        EXPECT_NEAR(probe_media(output_file(written.front())).duration, duration - 2, 0.1);
        QFile::remove(output_file(written.front()));
    }
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(ExtractJobTest, SeparateFilesStartAtAKeyframeAndEndAtTheTypedEnd)
{
    const QString input = media_fixture(u"Clip.MP4"_s);
    const MediaFacts &source = fixture_facts(u"Clip.MP4"_s);
    write_logging_tool(tools, u"ffmpeg"_s);

    const JobOutcome outcome = report_extract_job(
        {input, outputs.path(), {{0.5, 1.0}, {2.5, 3.0}, {4.5, 5.5}}, ExtractMode::separate, true},
        reporter, test_tools(tools.path()));

    EXPECT_EQ(reporter.calls, (std::vector<ReportedCall>{
                                  status_call(u"Detecting keyframe interval..."_s, 0),
                                  status_call(u"Processing video..."_s, 0),
                                  status_call(u"Processing part 1/3..."_s, 0),
                                  status_call(u"Processing part 2/3..."_s, 0),
                                  status_call(u"Processing part 3/3..."_s, 0),
                                  status_call(u"Successfully extracted 3 file(s)."_s, 5000)}));
    // Each part ends where typed, its sound running on while its last picture shows. Parts
    // are cut side by side, so their runs come in either order.
    std::vector<LoggedCut> cuts = logged_cuts(logged_calls(tools, u"ffmpeg"_s));
    std::sort(cuts.begin(), cuts.end(),
              [](const LoggedCut &a, const LoggedCut &b) { return a.output_name < b.output_name; });
    EXPECT_EQ(cuts, (std::vector<LoggedCut>{
                        {std::nullopt, source.cut_end_ms(1.0), input, u"Clip_part01.MP4"_s},
                        {2000, source.cut_end_ms(3.0), input, u"Clip_part02.MP4"_s},
                        {4000, source.cut_end_ms(5.5), input, u"Clip_part03.MP4"_s}}));
    EXPECT_EQ(folder_entries(outputs.path()),
              (QStringList{u"Clip_part01.MP4"_s, u"Clip_part02.MP4"_s, u"Clip_part03.MP4"_s}));
    EXPECT_EQ(temp.entries(), QStringList());
    const auto *done = outcome.as<JobOutcome::Succeeded>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->made, JobOutcome::Succeeded::Made::separate_files);
    EXPECT_EQ(done->files,
              (QStringList{output_file(u"Clip_part01.MP4"_s), output_file(u"Clip_part02.MP4"_s),
                           output_file(u"Clip_part03.MP4"_s)}));
    EXPECT_TRUE(done->cut_at_end.empty());

    const struct {
        QString name;
        double start_s;
        double end_s;
    } parts[] = {
        {u"Clip_part01.MP4"_s, 0.5, 1.0},
        {u"Clip_part02.MP4"_s, 2.5, 3.0},
        {u"Clip_part03.MP4"_s, 4.5, 5.5},
    };
    for (const auto &part : parts) {
        SCOPED_TRACE(part.name.toStdString());
        const MediaFacts output = probe_media(output_file(part.name));
        const auto keyframe = source.keyframe_at_or_before(part.start_s);
        ASSERT_TRUE(keyframe.has_value());
        ASSERT_FALSE(output.packets.empty());
        EXPECT_EQ(output.packets.front().hash, keyframe->hash);
        EXPECT_NEAR(output.duration, part.end_s - keyframe->pts_time, 0.1);
    }
}

TEST_F(ExtractJobTest, AFailedPartEndsTheJobAndKeepsTheEarlierParts)
{
    const QString for_part_2 = u"if [[ ${@: -1} == *_part02.mp4 ]]; then %1; fi\n"_s;
    // Part 3 hangs; part 2 fails once it runs.
    const QString part_3_pid = tools.file(u"part3.pid"_s);
    const QString part_3_hangs = u"if [[ ${@: -1} == *_part03.mp4 ]]; then echo $$ > "_s
                                 + shell_quote(part_3_pid) + u"; exec sleep 600; fi\n"_s;
    const std::vector<ReportedCall> up_to_part_2{
        status_call(u"Detecting keyframe interval..."_s, 0),
        status_call(u"Processing video..."_s, 0), status_call(u"Processing part 1/3..."_s, 0),
        status_call(u"Processing part 2/3..."_s, 0)};
    const struct {
        const char *what;
        QString ffmpeg;
        std::vector<ReportedCall> last_calls;
        bool part_3_hung = false;
    } cases[] = {
        {"a failed cut",
         for_part_2.arg(u"echo boom >&2; exit 1"_s),
         {error_call(u"Error"_s, u"Failed to extract part 2:\nboom\n"_s)}},
        // Part 3 is cut beside part 2; it is dropped with the job.
        {"a part that fails its check",
         for_part_2.arg(u"exit 0"_s),
         {error_call(u"Error"_s, u"Failed to extract part 2:\nThe output is missing: FFmpeg "
                                 "ended without writing it."_s)}},
        // The job ends part 3's run instead of waiting for it (a wait would outlast the
        // test's time limit).
        {"a failed cut while the next part is cut",
         part_3_hangs
             + for_part_2.arg(u"until [[ -s "_s + shell_quote(part_3_pid)
                              + u" ]]; do sleep 0.01; done; echo boom >&2; exit 1"_s),
         {error_call(u"Error"_s, u"Failed to extract part 2:\nboom\n"_s)},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reporter.calls.clear();
        tools.write_tool(u"ffmpeg"_s, c.ffmpeg + exec_real_tool_line(u"ffmpeg"_s));

        const JobOutcome outcome = report_extract_job({media_fixture(u"gop2.mp4"_s),
                                                       outputs.path(),
                                                       {{0.5, 1.0}, {2.5, 3.0}, {4.5, 5.0}},
                                                       ExtractMode::separate,
                                                       true},
                                                      reporter, test_tools(tools.path()));

        const auto *failed = outcome.as<JobOutcome::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->kind, FailureKind::part);
        EXPECT_EQ(failed->part, 2);
        std::vector<ReportedCall> expected = up_to_part_2;
        expected.insert(expected.end(), c.last_calls.begin(), c.last_calls.end());
        EXPECT_EQ(reporter.calls, expected);
        EXPECT_EQ(folder_entries(outputs.path()), QStringList{u"gop2_part01.mp4"_s});
        EXPECT_EQ(temp.entries(), QStringList());
        if (c.part_3_hung) {
            EXPECT_EQ(::kill(pid_t(read_text_file(part_3_pid).trimmed().toLongLong()), 0), -1);
        }
        QFile::remove(QDir(outputs.path()).filePath(u"gop2_part01.mp4"_s));
    }
}

TEST_F(ExtractJobTest, SingleFileFailuresAreReportedOnceTheWorkspaceIsGone)
{
    const QString fail_for_segment = u"if [[ ${@: -1} == */segment_0000.ts ]]; then "
                                     u"echo %1 >&2; exit 1; fi\n"_s;
    const QString fail_for_join =
        u"for a in \"$@\"; do if [[ $a == concat ]]; then echo boom >&2; exit 1; fi; done\n"_s
        + exec_real_tool_line(u"ffmpeg"_s);
    const struct {
        const char *what;
        QString fixture;
        QString tool;
        QString body;
        std::vector<ReportedCall> last_calls;
    } cases[] = {
        {"a failed cut",
         u"gop2.ts"_s,
         u"ffmpeg"_s,
         fail_for_segment.arg(u"boom"_s) + exec_real_tool_line(u"ffmpeg"_s),
         {status_call(u"Extracting segment 1/1..."_s, 0),
          error_call(u"Error"_s, u"Operation failed:\nFailed to extract segment 1:\nboom\n"_s)}},
        {"a segment that cannot be measured",
         u"gop2.ts"_s,
         u"ffprobe"_s,
         fail_for_segment.arg(u"'bad file'"_s) + exec_real_tool_line(u"ffprobe"_s),
         {status_call(u"Extracting segment 1/1..."_s, 0),
          error_call(u"Error"_s,
                     u"Operation failed:\nFailed to get video duration: bad file\n"_s)}},
        {"a failed join",
         u"gop2.ts"_s,
         u"ffmpeg"_s,
         fail_for_join,
         {status_call(u"Extracting segment 1/1..."_s, 0), status_call(u"Merging segments..."_s, 0),
          error_call(u"Error"_s, u"Operation failed:\nFailed to merge segments:\nboom\n"_s)}},
        {"a failed run that copies the pieces straight into the output",
         u"gop2.mp4"_s,
         u"ffmpeg"_s,
         fail_for_join,
         {status_call(u"Extracting segment 1/1..."_s, 0),
          error_call(u"Error"_s, u"Operation failed:\nFailed to merge segments:\nboom\n"_s)}},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Not a FakeToolFolder: that would be made in the watched temporary folder.
        const QString fakes = tools.file(u"case%1"_s.arg(++number));
        ASSERT_TRUE(QDir().mkpath(fakes));
        write_fake_tool(fakes, c.tool, c.body);
        reporter.clear();

        report_extract_job(
            {media_fixture(c.fixture), outputs.path(), {{0.5, 1.0}}, ExtractMode::joined, true},
            reporter, test_tools(fakes));

        std::vector<ReportedCall> expected{status_call(u"Detecting keyframe interval..."_s, 0),
                                           status_call(u"Processing video..."_s, 0)};
        expected.insert(expected.end(), c.last_calls.begin(), c.last_calls.end());
        EXPECT_EQ(reporter.calls, expected);
        EXPECT_EQ(scratch_at_last_report(), QStringList());
        EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    }
}

TEST_F(ExtractJobTest, AFailedDurationProbeEndsTheJobBeforeAnyCut)
{
    // Fails for any file, so the very first probe, that of the input, already ends the job.
    tools.write_tool(u"ffprobe"_s, u"echo 'bad file' >&2\nexit 1"_s);

    report_extract_job(
        {media_fixture(u"gop2.mp4"_s), outputs.path(), {{0.5, 1.0}}, ExtractMode::joined, true},
        reporter, test_tools(tools.path()));

    // "Processing video..." is missing from the list, so the job ended before it turned to the
    // ranges. The text also blames the file and lacks the "Operation failed:" that opens the
    // message when a segment cannot be measured.
    EXPECT_EQ(
        reporter.calls,
        (std::vector<ReportedCall>{
            status_call(u"Detecting keyframe interval..."_s, 0),
            error_call(u"Error"_s, u"Failed to get video duration. The file may be "
                                   u"corrupted.\n\nFailed to get video duration: bad file\n"_s)}));
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(ExtractJobTest, WithoutFFmpegTheFirstPartFails)
{
    // FFprobe has to work, or the job would end at the input's length and never come to need
    // FFmpeg.
    ASSERT_TRUE(QFile::link(real_tool(u"ffprobe"_s), tools.file(u"ffprobe"_s)));
    const QString no_tools = tools.file(u"no-tools"_s);
    ASSERT_TRUE(QDir().mkpath(no_tools));
    {
        // With the search path set to an empty folder, an FFmpeg installed on the machine cannot
        // step in for the one missing from the tool folder. The block ends the change as soon as
        // the job is done.
        const ScopedEnvironmentVariable search_path("PATH", no_tools);
        report_extract_job({media_fixture(u"gop2.mp4"_s),
                            outputs.path(),
                            {{0.5, 1.0}, {2.5, 3.0}},
                            ExtractMode::separate,
                            true},
                           reporter, test_tools(tools.path()));
    }

    // The missing tool comes to light at the first cut, after the input was measured, and is
    // reported as a failure of part 1. Part 2 is not tried.
    EXPECT_EQ(
        reporter.calls,
        (std::vector<ReportedCall>{
            status_call(u"Detecting keyframe interval..."_s, 0),
            status_call(u"Processing video..."_s, 0), status_call(u"Processing part 1/2..."_s, 0),
            error_call(u"Error"_s, u"Failed to extract part 1:\nFFmpeg not found. Please "
                                   u"ensure FFmpeg is installed and in your system PATH."_s)}));
    EXPECT_EQ(folder_entries(outputs.path()), QStringList());
    EXPECT_EQ(temp.entries(), QStringList());
}

TEST_F(ExtractJobTest, AWorkspaceThatCannotBeRemovedChangesNoMessage)
{
    const QString trial = write_plain_file(outputs.path(), u"trial"_s, "x");
    if (!set_immutable(trial, true))
        GTEST_SKIP() << "chattr +i is not possible here; it needs root and a file system "
                        "that keeps the attribute";
    set_immutable(trial, false);
    QFile::remove(trial);
    // Locks the concat list once the run that read it has ended well, so the workspace
    // cannot be removed.
    tools.write_tool(u"ffmpeg"_s, shell_quote(real_tool(u"ffmpeg"_s))
                                      + u" \"$@\"\nstatus=$?\n"
                                        u"for a in \"$@\"; do if [[ $status == 0 && $a == "
                                        u"*/concat_list.txt ]]; then "_s
                                      + shell_quote(real_tool(u"chattr"_s))
                                      + u" +i \"$a\" || exit 1; fi; done\nexit $status"_s);
    struct Unlock {
        QString outputs;
        ~Unlock()
        {
            for (const QString &entry : workspaces_beside(outputs)) {
                const QString folder = QDir(outputs).filePath(entry);
                set_immutable(QDir(folder).filePath(u"concat_list.txt"_s), false);
                QDir(folder).removeRecursively();
            }
        }
    } unlock{outputs.path()};

    report_extract_job(
        {media_fixture(u"gop2.mp4"_s), outputs.path(), {{0.5, 1.0}}, ExtractMode::joined, true},
        reporter, test_tools(tools.path()));

    EXPECT_EQ(reporter.calls,
              (std::vector<ReportedCall>{
                  status_call(u"Detecting keyframe interval..."_s, 0),
                  status_call(u"Processing video..."_s, 0),
                  status_call(u"Extracting segment 1/1..."_s, 0),
                  status_call(u"Successfully created: gop2_extracted.mp4"_s, 5000)}));
    EXPECT_EQ(workspaces_beside(outputs.path()).size(), 1)
        << "the locked workspace should have stayed";
    EXPECT_NEAR(probe_media(output_file(u"gop2_extracted.mp4"_s)).duration, 1.0, 0.1);
}

} // namespace
} // namespace test
} // namespace trimora
