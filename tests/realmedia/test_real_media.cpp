#include "common/paths.h"
#include "jobs/cut_and_join.h"
#include "jobs/delete_job.h"
#include "jobs/extract_job.h"
#include "jobs/merge_job.h"
#include "support/cut_checks.h"
#include "support/job_runs.h"
#include "support/media_checks.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"
#include "support/stamped_media.h"
#include "support/test_tools.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

// Cuts of files made by real encoders with their usual settings, each output picture mapped
// back to its source frame by the stamp in it. What a cut should give is worked out here
// from FFprobe's keyframe list: extract pieces begin at the last keyframe at or before the
// typed start and end at the typed end (up to 0.2 s more, for B-frame reordering); delete
// keeps the complement of the deleted ranges, each kept piece beginning at the keyframe at or
// before the end of the range before it.

namespace trimora::test {
namespace {

enum class Job { extract_joined, extract_separate, delete_ranges };

struct JobCase {
    QString name;
    QString kind;
    Job job;
    std::vector<Span> ranges;
    // A bound on the output's duration beyond "never longer than the input".
    std::optional<double> max_duration_s;
    // Joins after open-GOP keyframes: the job asks before it writes, is answered No and
    // leaves nothing.
    int open_gop_joins = 0;
    // Decoder complaints that the output may bring, each with why it is harmless there.
    QStringList tolerated_decode_errors;
    // Pieces that begin on keyframes from which the picture is only rebuilt over the next
    // pictures (intra refresh): the job asks before it writes and is answered Yes, and
    // the outputs show no broken picture even when every picture decoded is shown.
    bool broken_starts = false;
};

void PrintTo(const JobCase &job_case, std::ostream *os)
{
    *os << job_case.name.toStdString();
}

QString test_name(const QString &kind)
{
    QString name = kind;
    return name.replace(u'.', u'_');
}

JobCase job_case(const QString &name, const QString &kind, Job job, std::vector<Span> ranges,
                 std::optional<double> max_duration_s = std::nullopt)
{
    return {name, kind, job, std::move(ranges), max_duration_s, 0, {}, false};
}

// x264's open GOPs begin on recovery-point I pictures, no IDR: the pictures after one carry
// memory management commands for pictures of the group before, which a piece starting
// there lacks. FFmpeg's decoder reports each command and decodes every picture right, as
// the stamps show.
const QString missing_reference_error = u"mmco: unref short failure"_s;

// What the table's generated cases on a kind meet beyond the plain checks.
void note_kind(JobCase &job_case)
{
    if (job_case.kind != u"x264_opengop.mkv")
        return;
    // The joins begin on the recovery point at 9.141 s (the one at 2.341 s lies inside the
    // piece before, which is merged with it).
    if (job_case.job == Job::extract_joined || job_case.job == Job::delete_ranges)
        job_case.open_gop_joins = 1;
    else
        job_case.tolerated_decode_errors = {missing_reference_error};
}

std::vector<JobCase> job_cases()
{
    std::vector<JobCase> cases;
    for (const QString &kind : stamped_kinds()) {
        // Made for the cases of their own below.
        if (kind == u"gop10_ip.mp4" || kind == u"intra_refresh.mp4")
            continue;
        const QString name = test_name(kind);
        // Ranges whose planned starts fall inside the piece before on files with long GOPs.
        cases.push_back(job_case(name + u"_extract_joined"_s, kind, Job::extract_joined,
                                 {{1.5, 4.0}, {4.6, 6.8}, {9.4, 11.0}}));
        cases.push_back(job_case(name + u"_extract_separate"_s, kind, Job::extract_separate,
                                 {{0.0, 2.5}, {6.3, 9.0}}));
        cases.push_back(
            job_case(name + u"_delete"_s, kind, Job::delete_ranges, {{2.5, 4.0}, {7.0, 9.5}}));
        for (size_t n = cases.size() - 3; n < cases.size(); ++n)
            note_kind(cases[n]);
    }
    // 60 s with a keyframe every 10 s: of the deleted ranges only 10-18 and 40-41 can stay,
    // 53.3 s in all.
    cases.push_back(job_case(u"gop10_ip_mp4_delete_done_when"_s, u"gop10_ip.mp4"_s,
                             Job::delete_ranges, {{10.0, 18.0}, {33.3, 41.0}}, 53.4));
    // With B-frames, the last pictures kept before 33.3 s need pictures that are shown after
    // it (up to 33.44 s here), and the sound runs to where they stop; leaving them out would
    // leave out kept pictures, and a copy cannot hide them. Allowed: 0.25 s for those
    // pictures and the sound's last frame in each piece (53.50 s made here).
    cases.push_back(job_case(u"gop10_mp4_delete_bframes"_s, u"gop10.mp4"_s, Job::delete_ranges,
                             {{10.0, 18.0}, {33.3, 41.0}}, 53.55));
    cases.push_back(job_case(u"gop10_mp4_extract_joined_from_0"_s, u"gop10.mp4"_s,
                             Job::extract_joined, {{0.0, 3.0}, {12.0, 15.0}, {17.0, 19.0}}));
    cases.push_back(job_case(u"x264_scenecut_mp4_delete_from_0"_s, u"x264_scenecut.mp4"_s,
                             Job::delete_ranges, {{0.0, 3.0}}));
    // Pieces that begin on the CRA pictures of x265's open GOPs (at 10 s and the scene cut).
    cases.push_back(job_case(u"x265_mp4_extract_joined_from_cra"_s, u"x265.mp4"_s,
                             Job::extract_joined, {{1.0, 3.0}, {10.5, 12.5}, {14.0, 15.5}}));
    cases.back().open_gop_joins = 2;
    // Pieces that begin on keyframes after GOPs of up to 10 s, which Matroska gives no
    // decode times; a film rip; a phone's variable frame rate; an NTSC program stream.
    for (const auto &[job, name] : {std::pair{Job::extract_joined, u"joined"_s},
                                    std::pair{Job::extract_separate, u"separate"_s}})
        cases.push_back(job_case(u"x264_longgop_mkv_extract_%1_long_gops"_s.arg(name),
                                 u"x264_longgop.mkv"_s, job, {{5.0, 12.0}, {44.0, 50.5}}));
    cases.push_back(job_case(u"x264_rip_mkv_extract_joined_long_gops"_s, u"x264_rip.mkv"_s,
                             Job::extract_joined, {{5.0, 12.0}, {30.0, 36.5}}));
    // Two sound tracks whose frames end apart (AAC and AC3): the played one runs on
    // across both joins.
    cases.push_back(job_case(u"multi_mkv_extract_joined_two_sound_tracks"_s, u"multi.mkv"_s,
                             Job::extract_joined,
                             {{0.637, 1.195}, {4.272, 4.808}, {6.922, 12.021}}));
    cases.push_back(job_case(u"vfr_phone_mp4_extract_joined_across_rates"_s, u"vfr_phone.mp4"_s,
                             Job::extract_joined, {{5.0, 12.0}, {25.0, 31.0}}));
    cases.push_back(job_case(u"vfr_phone_mp4_delete_across_rates"_s, u"vfr_phone.mp4"_s,
                             Job::delete_ranges, {{10.0, 18.0}, {27.3, 33.0}}));
    cases.push_back(job_case(u"ntsc_mpg_delete_long_stretches"_s, u"ntsc.mpg"_s, Job::delete_ranges,
                             {{10.0, 18.0}, {33.3, 41.0}}));
    // The NTSC program stream stores no time on some I pictures, which are shown 0.1 s
    // after they are decoded (the one at 24.234 s here); and a kept stretch that ends
    // with the click at 28 s, next to one whose click at 32 s sounds 0.25 s after it.
    cases.push_back(job_case(u"ntsc_mpg_extract_separate_before_an_untimed_keyframe"_s,
                             u"ntsc.mpg"_s, Job::extract_separate, {{24.2, 26.0}}));
    cases.push_back(job_case(u"ntsc_mpg_delete_between_close_clicks"_s, u"ntsc.mpg"_s,
                             Job::delete_ranges, {{28.005, 32.157}}));
    // Two deletions far apart, whose surroundings one FFprobe run reads as two stretches:
    // the seek of the first lands on pictures whose times FFmpeg guesses a picture ahead,
    // which must not be taken for the start of the second stretch.
    cases.push_back(job_case(u"ntsc_mpg_delete_far_apart"_s, u"ntsc.mpg"_s, Job::delete_ranges,
                             {{13.853, 15.649}, {36.986, 37.394}}));
    cases.push_back(job_case(u"precut_mp4_delete_after_hidden_lead_in"_s, u"precut.mp4"_s,
                             Job::delete_ranges, {{10.0, 18.0}, {27.3, 33.0}}));
    // Near the start of a TS whose timestamps begin at 10 h, and across the 33-bit wrap.
    cases.push_back(job_case(u"offset10h_ts_extract_joined_near_start"_s, u"offset10h.ts"_s,
                             Job::extract_joined, {{0.2, 2.0}, {3.0, 4.5}}));
    cases.push_back(job_case(u"offset10h_ts_delete_near_start"_s, u"offset10h.ts"_s,
                             Job::delete_ranges, {{0.0, 1.2}}));
    cases.push_back(job_case(u"wrap_ts_extract_separate_across_wrap"_s, u"wrap.ts"_s,
                             Job::extract_separate, {{4.5, 8.0}}));
    cases.push_back(
        job_case(u"wrap_ts_delete_across_wrap"_s, u"wrap.ts"_s, Job::delete_ranges, {{5.0, 7.0}}));
    // MP4 text tracks, whose cues and the empty cues between them leave no gap: a piece
    // after the start begins with an empty cue at 0, before its sound; the cue a piece ends
    // in runs on past its end (by 1 s from 2.54 s). Neither may move the next piece: the
    // sound stays in step after the join, and the first case keeps 2.54 s and 6.08 s.
    cases.push_back(job_case(u"movtext_mp4_delete_inside_a_cue"_s, u"movtext.mp4"_s,
                             Job::delete_ranges, {{2.5, 5.95}}, 8.75));
    cases.push_back(job_case(u"movtext_mp4_delete_as_a_cue_ends"_s, u"movtext.mp4"_s,
                             Job::delete_ranges, {{3.376, 7.48}}));
    // Every piece after the start, where FFmpeg drops a cover picture from the cut.
    cases.push_back(job_case(u"cover_mp4_extract_joined_after_start"_s, u"cover.mp4"_s,
                             Job::extract_joined, {{3.0, 5.0}, {9.4, 11.0}}));
    cases.push_back(
        job_case(u"cover_mp4_delete_from_0"_s, u"cover.mp4"_s, Job::delete_ranges, {{0.0, 3.0}}));
    // x264's intra refresh: IDR pictures at 0 and 11 s only, recovery points about every
    // 2.4 s between. Joined: the pieces at 8.5 and 14 s begin at 0 (into the first piece)
    // and 11 s; separate: the parts at 3 and 16.5 s begin at 0 and 11 s, the one at 12 s
    // on its own IDR; delete: the stretch after 17 s begins at 11 s.
    for (JobCase c : {job_case(u"intra_refresh_mp4_extract_joined"_s, u"intra_refresh.mp4"_s,
                               Job::extract_joined, {{1.0, 3.0}, {8.5, 10.0}, {14.0, 15.5}}),
                      job_case(u"intra_refresh_mp4_extract_separate"_s, u"intra_refresh.mp4"_s,
                               Job::extract_separate, {{3.0, 5.0}, {12.0, 14.0}, {16.5, 18.0}}),
                      job_case(u"intra_refresh_mp4_delete"_s, u"intra_refresh.mp4"_s,
                               Job::delete_ranges, {{10.5, 17.0}})}) {
        c.broken_starts = true;
        cases.push_back(c);
    }
    return cases;
}

// "H:MM:SS.mmm", as a user types it.
QString typed_time(double seconds)
{
    const qint64 ms = qRound64(seconds * 1000.0);
    return u"%1:%2:%3.%4"_s.arg(ms / 3600000)
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// A range as the user types it: its ends in whole milliseconds, as the job reads them.
TimeRange typed_range(const Span &range)
{
    return {time_to_seconds(typed_time(range.start)), time_to_seconds(typed_time(range.end))};
}

const StampedSource &source_facts(const QString &kind)
{
    static std::map<QString, StampedSource> known;
    if (const auto found = known.find(kind); found != known.end())
        return found->second;
    return known.emplace(kind, stamped_source(kind)).first->second;
}

bool writes_chapters(const QString &path)
{
    const QString ext = extension(path).toLower();
    return ext == u".mp4" || ext == u".mkv";
}

std::string keyframe_list(const std::vector<double> &keyframes)
{
    QStringList list;
    for (size_t n = 0; n < keyframes.size() && n < 30; ++n)
        list << QString::number(keyframes[n], 'f', 3);
    if (keyframes.size() > 30)
        list << u"... (%1 in all)"_s.arg(keyframes.size());
    return list.join(u", "_s).toStdString();
}

// The checks every output gets; chapters only where the job writes them. Returns what
// FFprobe tells of the output.
FileFacts check_output(const StampedSource &source, const QString &output,
                       const std::vector<PlannedPiece> &pieces, bool chapters,
                       const QStringList &tolerated_decode_errors = {},
                       Decoding decoding = Decoding::as_players_do)
{
    SCOPED_TRACE(output.toStdString());
    if (!QFileInfo::exists(output)) {
        ADD_FAILURE() << "no output file";
        return {};
    }
    const FileFacts facts = probe_file(output);
    const StampedReading reading = read_stamped_media(output, facts, decoding);
    expect_pictures(source.reading, reading, pieces);
    expect_streams(source.file, facts);
    expect_clean_decode(output, tolerated_decode_errors, decoding);
    expect_av_sync(source.reading, reading, source.rate);
    if (chapters) {
        expect_chapters(source.reading, reading, facts, pieces);
    } else {
        for (const ChapterMark &chapter : facts.chapters) {
            EXPECT_LE(chapter.end, facts.duration + 0.05)
                << "chapter \"" << chapter.title.toStdString() << "\" runs past the end";
        }
    }
    expect_metadata(source.file, reading, facts);
    return facts;
}

// What a job does, asked about pieces that would begin on keyframes from which the
// picture is only rebuilt over the next pictures and answered Yes: each such piece begins
// at the last I picture before its keyframe instead. The question bounds the broken
// stretch by the next keyframe (or the piece's end) and says how far before its range a
// moved piece then begins. A piece from the file's first keyframe is never asked about.
struct BrokenStartAnswer {
    std::vector<PlannedPiece> pieces;
    QString question; // empty when nothing is asked
};

BrokenStartAnswer start_on_intra_pictures(const StampedSource &source,
                                          std::vector<PlannedPiece> pieces, bool joined)
{
    constexpr double same_s = 0.001;
    const std::vector<double> intra = intra_picture_times(source.path, source.file.start_time);
    int starts = 0;
    int movable = 0;
    double broken_s = 0;
    double earlier_s = 0;
    for (PlannedPiece &piece : pieces) {
        const bool clean = std::any_of(intra.begin(), intra.end(), [&](double time) {
            return std::fabs(time - piece.keyframe) < same_s;
        });
        if (clean || piece.keyframe <= source.keyframes.front() + same_s)
            continue;
        ++starts;
        double broken = std::min(piece.end, source.file.duration) - piece.keyframe;
        for (const double keyframe : source.keyframes)
            if (keyframe > piece.keyframe + same_s) {
                broken = std::min(broken, keyframe - piece.keyframe);
                break;
            }
        broken_s = std::max(broken_s, broken);
        std::optional<double> before;
        for (const double time : intra)
            if (time < piece.keyframe - same_s)
                before = time;
        if (before) {
            ++movable;
            earlier_s = std::max(earlier_s, piece.start - *before);
            piece.keyframe = *before;
        }
    }
    return {joined ? merge_overlapping(pieces) : pieces,
            starts == 0 ? QString()
                        : broken_pictures_question(file_name(source.path), starts, movable,
                                                   broken_s, earlier_s)};
}

// The expectations themselves, on keyframes as FFprobe lists them.
TEST(CutPlan, DeleteKeepsFromTheKeyframeBeforeEachRangeEnd)
{
    const std::vector<double> every_10_s{0, 10, 20, 30, 40, 50};
    EXPECT_EQ(plan_delete({{10.0, 18.0}, {33.3, 41.0}}, every_10_s, 60.0),
              (std::vector<PlannedPiece>{{0, 0, 10.0}, {10, 18.0, 33.3}, {40, 41.0, 61.0}}));
    const std::vector<double> scene_cuts{0, 2.32, 5.92, 9.12};
    EXPECT_EQ(plan_delete({{0.0, 3.0}}, scene_cuts, 12.0),
              (std::vector<PlannedPiece>{{2.32, 3.0, 13.0}}));
    // No keyframe inside the range: nothing of it can go, and the pieces are one.
    EXPECT_EQ(plan_delete({{3.0, 4.0}}, scene_cuts, 12.0),
              (std::vector<PlannedPiece>{{0, 0, 13.0}}));
}

TEST(CutPlan, ExtractMergesPiecesThatBeginInsideThePieceBefore)
{
    const std::vector<double> scene_cuts{0, 2.32, 5.92, 9.12};
    EXPECT_EQ(merge_overlapping(plan_extract({{1.5, 4.0}, {4.6, 6.8}, {9.4, 11.0}}, scene_cuts)),
              (std::vector<PlannedPiece>{{0, 1.5, 6.8}, {9.12, 9.4, 11.0}}));
    // A piece that begins where the one before ends stays a piece of its own.
    EXPECT_EQ(merge_overlapping(plan_extract({{0.0, 2.32}, {2.5, 3.0}}, scene_cuts)),
              (std::vector<PlannedPiece>{{0, 0, 2.32}, {2.32, 2.5, 3.0}}));
}

class RealMediaSource : public ::testing::TestWithParam<QString> {};

// The stamps read back as made: every picture in order, clean decoding, audio in sync. The
// cut tests rest on this.
TEST_P(RealMediaSource, ReadsBackAsMade)
{
    if (const QStringList missing = missing_encoders(GetParam()); !missing.isEmpty())
        GTEST_SKIP() << "the local FFmpeg has no encoder " << missing.join(u", "_s).toStdString();
    const StampedSource &source = source_facts(GetParam());
    std::cout << "keyframes of " << GetParam().toStdString() << ": "
              << keyframe_list(source.keyframes) << '\n';
    ASSERT_FALSE(source.keyframes.empty());
    ASSERT_GT(source.reading.frames.size(), 100u);
    int broken = 0;
    int jumps = 0;
    for (size_t n = 0; n < source.reading.frames.size(); ++n) {
        const StampedFrame &frame = source.reading.frames[n];
        broken += frame.source_frame < 0;
        // A variable frame rate leaves numbers out, never goes back.
        if (n > 0 && frame.source_frame >= 0
            && frame.source_frame <= source.reading.frames[n - 1].source_frame)
            ++jumps;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(jumps, 0);
    EXPECT_NEAR(source.reading.frames.front().time, 0.0, 0.05);
    expect_clean_decode(source.path);
    expect_av_sync(source.reading, source.reading, source.rate);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealMediaSource, ::testing::ValuesIn(stamped_kinds()),
                         [](const auto &info) { return test_name(info.param).toStdString(); });

// A cut that FFmpeg makes right by itself passes every check: seeking to a keyframe of an MP4
// and copying every stream up to the end. (In an MKV the same seek can land on the keyframe
// before, which the checks rightly refuse.)
TEST(RealMediaChecks, AcceptAStreamCopyFromAKeyframe)
{
    for (const QString &kind : {u"x264_scenecut.mp4"_s, u"movtext.mp4"_s}) {
        SCOPED_TRACE(kind.toStdString());
        const StampedSource &source = source_facts(kind);
        const PlannedPiece piece{keyframe_at_or_before(source.keyframes, 6.3), 6.3, 9.0};
        // A hair past the keyframe: seeking to its rounded time can land on the one before.
        const double seek = piece.keyframe + 0.001;
        QTemporaryDir outputs;
        const QString output = outputs.filePath(u"reference"_s + extension(kind));
        run_real_tool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-ss"_s, QString::number(seek), u"-i"_s,
                                    source.path, u"-t"_s, QString::number(piece.end - seek),
                                    u"-map"_s, u"0"_s, u"-c"_s, u"copy"_s, output});
        check_output(source, output, {piece}, false);
    }
}

class RealMediaJob : public ::testing::TestWithParam<JobCase> {
protected:
    QTemporaryDir outputs;
    RecordingReporter reporter;

    void expect_no_box()
    {
        for (const ReportedCall &call : reporter.calls)
            EXPECT_EQ(call.kind.toStdString(), "status")
                << call.title.toStdString() << ": " << call.text.toStdString();
    }

    // The question about pieces that begin broken, asked before anything was written and
    // answered Yes, and no other box.
    void expect_broken_start_question(const QString &text)
    {
        std::vector<ReportedCall> questions;
        for (size_t n = 0; n < reporter.calls.size(); ++n) {
            const ReportedCall &call = reporter.calls[n];
            if (call.kind == u"ask_yes_no") {
                questions.push_back(call);
                EXPECT_EQ(reporter.watched[n], QStringList()) << "written before the question";
            } else {
                EXPECT_EQ(call.kind.toStdString(), "status")
                    << call.title.toStdString() << ": " << call.text.toStdString();
            }
        }
        EXPECT_EQ(questions,
                  (std::vector<ReportedCall>{question_call(u"Broken pictures"_s, text, true)}));
    }

    // The pieces a job cuts once it asked what it had to and the answers were given.
    std::vector<PlannedPiece> answered(const JobCase &job_case, const StampedSource &source,
                                       const std::vector<PlannedPiece> &planned, bool joined)
    {
        if (!job_case.broken_starts) {
            expect_no_box();
            return planned;
        }
        const BrokenStartAnswer answer = start_on_intra_pictures(source, planned, joined);
        expect_broken_start_question(answer.question);
        return answer.pieces;
    }

    // The open-GOP question, asked before anything was written and answered No: the job
    // ends as cancelled and leaves nothing.
    void expect_refused_join(const StampedSource &source, int joins)
    {
        const QDir folder(outputs.path());
        const auto written = [&] {
            return folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        };
        std::vector<ReportedCall> questions;
        for (size_t n = 0; n < reporter.calls.size(); ++n) {
            if (reporter.calls[n].kind != u"ask_yes_no")
                continue;
            questions.push_back(reporter.calls[n]);
            EXPECT_EQ(reporter.watched[n], QStringList()) << "written before the question";
        }
        EXPECT_EQ(questions,
                  (std::vector<ReportedCall>{question_call(
                      u"Open GOP"_s, open_gop_question(file_name(source.path), joins), false)}));
        ASSERT_FALSE(reporter.calls.empty());
        EXPECT_EQ(reporter.calls.back(),
                  status_call(u"Cancelled"_s, JobReporter::default_status_duration_ms));
        EXPECT_EQ(written(), QStringList());
    }
};

// Cases whose faults are known and not mended yet, each with what goes wrong. They are
// reported as skipped with that text, so that the suite still runs them by name
// (TRIMORA_KNOWN_FAULTS=1 in the environment runs them as well).
QString known_fault(const QString &name)
{
    static const std::map<QString, QString> faults;
    const auto found = faults.find(name);
    return found == faults.end() ? QString() : found->second;
}

TEST_P(RealMediaJob, CutsWhatThePlanSays)
{
    const JobCase &job_case = GetParam();
    if (const QString fault = known_fault(job_case.name);
        !fault.isEmpty() && qEnvironmentVariableIsEmpty("TRIMORA_KNOWN_FAULTS"))
        GTEST_SKIP() << "known fault, not mended yet: " << fault.toStdString();
    if (const QStringList missing = missing_encoders(job_case.kind); !missing.isEmpty())
        GTEST_SKIP() << "the local FFmpeg has no encoder " << missing.join(u", "_s).toStdString();
    const StampedSource &source = source_facts(job_case.kind);
    ASSERT_FALSE(source.reading.frames.empty());
    SCOPED_TRACE("keyframes " + keyframe_list(source.keyframes));
    const bool chapters = writes_chapters(source.path);
    reporter.watch = [folder = QDir(outputs.path())] {
        return folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    reporter.answer_yes_no = job_case.broken_starts;
    const Decoding decoding =
        job_case.broken_starts ? Decoding::every_picture : Decoding::as_players_do;

    if (job_case.job == Job::delete_ranges) {
        std::vector<TimeRange> deleted;
        for (const Span &range : job_case.ranges)
            deleted.push_back({range.start, range.end});
        report_delete_job({source.path, outputs.path(), deleted, true}, reporter);
        if (job_case.open_gop_joins > 0) {
            expect_refused_join(source, job_case.open_gop_joins);
            return;
        }
        const std::vector<PlannedPiece> pieces =
            answered(job_case, source,
                     plan_delete(job_case.ranges, source.keyframes, source.file.duration), true);
        const double duration =
            check_output(source, delete_output_path(source.path, outputs.path()), pieces, chapters,
                         {}, decoding)
                .duration;
        EXPECT_LE(duration, source.file.duration + 0.05) << "the output is longer than the input";
        if (job_case.max_duration_s) {
            EXPECT_LE(duration, *job_case.max_duration_s);
        }
        return;
    }

    std::vector<TimeRange> ranges;
    for (const Span &range : job_case.ranges)
        ranges.push_back(typed_range(range));
    const bool joined = job_case.job == Job::extract_joined;
    report_extract_job({source.path, outputs.path(), ranges,
                        joined ? ExtractMode::joined : ExtractMode::separate, true},
                       reporter);
    if (job_case.open_gop_joins > 0) {
        expect_refused_join(source, job_case.open_gop_joins);
        return;
    }
    const std::vector<PlannedPiece> planned = plan_extract(job_case.ranges, source.keyframes);
    const std::vector<PlannedPiece> pieces =
        answered(job_case, source, joined ? merge_overlapping(planned) : planned, joined);
    if (joined) {
        check_output(source, extract_single_output_path(source.path, outputs.path()), pieces,
                     chapters, {}, decoding);
    } else {
        for (size_t n = 0; n < pieces.size(); ++n)
            check_output(source, extract_part_output_path(source.path, outputs.path(), int(n + 1)),
                         {pieces[n]}, false, job_case.tolerated_decode_errors, decoding);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealMediaJob, ::testing::ValuesIn(job_cases()),
                         [](const auto &info) { return info.param.name.toStdString(); });

// The ranges of the source saved as separate files into the folder, by the Extract job;
// the parts' paths in order.
QStringList extract_parts(const StampedSource &source, const std::vector<Span> &ranges,
                          const QString &folder)
{
    std::vector<TimeRange> typed;
    for (const Span &range : ranges)
        typed.push_back(typed_range(range));
    RecordingReporter cutting;
    report_extract_job({source.path, folder, typed, ExtractMode::separate, true}, cutting);
    EXPECT_EQ(cutting.calls.back(),
              status_call(u"Successfully extracted %1 file(s)."_s.arg(ranges.size()),
                          JobReporter::default_status_duration_ms));
    QStringList parts;
    for (size_t n = 0; n < ranges.size(); ++n)
        parts << extract_part_output_path(source.path, folder, int(n + 1));
    return parts;
}

// Parts cut from a file and merged again: parts of an x265 file that begin on CRA pictures
// (at 10 s and 13.72 s) are asked about before anything is written, and a No leaves
// nothing; parts of an x264 file, each beginning on an IDR picture, are merged without a
// question and show each part's pictures in turn.
TEST(RealMediaMergeQuestion, AsksAboutPartsThatStartOnPicturesDependingOnEarlierOnes)
{
    const struct {
        const char *what;
        QString kind;
        std::vector<Span> ranges;
        QStringList dependent_parts;
    } cases[] = {
        {"x265, two parts on CRA pictures",
         u"x265.mp4"_s,
         {{1.0, 3.0}, {10.5, 12.5}, {14.0, 15.5}},
         {u"x265_part02.mp4"_s, u"x265_part03.mp4"_s}},
        {"x265, one part on a CRA picture",
         u"x265.mp4"_s,
         {{1.0, 3.0}, {10.5, 12.5}},
         {u"x265_part02.mp4"_s}},
        {"x264, every part on an IDR picture",
         u"x264_scenecut.mp4"_s,
         {{1.0, 3.0}, {6.3, 8.0}, {9.5, 11.0}},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (const QStringList missing = missing_encoders(c.kind); !missing.isEmpty())
            GTEST_SKIP() << "the local FFmpeg has no encoder "
                         << missing.join(u", "_s).toStdString();
        const StampedSource &source = source_facts(c.kind);
        QTemporaryDir parts;
        QTemporaryDir merged;
        const QStringList part_files = extract_parts(source, c.ranges, parts.path());
        if (HasFailure())
            return;

        RecordingReporter reporter;
        reporter.watch = [folder = QDir(merged.path())] {
            return folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        };
        const QString name = u"merged"_s + extension(source.path);
        report_merge_job({part_files, merged.path(), name, true, {}}, reporter);
        const ReportedCall merging =
            status_call(u"Merging %1 files..."_s.arg(part_files.size()), 0);
        if (!c.dependent_parts.isEmpty()) {
            EXPECT_EQ(
                reporter.calls,
                (std::vector<ReportedCall>{
                    merging,
                    question_call(u"Open GOP"_s, merge_open_gop_question(c.dependent_parts), false),
                    status_call(u"Cancelled"_s, JobReporter::default_status_duration_ms)}));
            ASSERT_EQ(reporter.watched.size(), 3u);
            EXPECT_EQ(reporter.watched[1], QStringList()) << "written before the question";
            EXPECT_EQ(reporter.watched[2], QStringList());
            continue;
        }
        EXPECT_EQ(reporter.calls,
                  (std::vector<ReportedCall>{
                      merging, status_call(u"Successfully created: "_s + name,
                                           JobReporter::default_status_duration_ms)}));
        const QString output = merge_output_path(merged.path(), name);
        const FileFacts facts = probe_file(output);
        expect_pictures(source.reading, read_stamped_media(output, facts),
                        plan_extract(c.ranges, source.keyframes));
        expect_clean_decode(output);
    }
}

// Ranges saved as separate files and merged again show each file's pictures in turn, the
// sound in step: files whose sound begins before their first picture (MP4 and Matroska
// give a file's length from 0, not from its start), MPEG-TS files that each start their
// clock afresh, and a first file from the start of an MP4 whose edit list hides pictures.
struct MergeCase {
    QString name;
    QString kind;
    std::vector<Span> ranges;
};

void PrintTo(const MergeCase &merge_case, std::ostream *os)
{
    *os << merge_case.name.toStdString();
}

class RealMediaMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(RealMediaMerge, ShowsEachFileInTurn)
{
    const MergeCase &merge_case = GetParam();
    if (const QStringList missing = missing_encoders(merge_case.kind); !missing.isEmpty())
        GTEST_SKIP() << "the local FFmpeg has no encoder " << missing.join(u", "_s).toStdString();
    const StampedSource &source = source_facts(merge_case.kind);
    QTemporaryDir outputs;
    const QStringList parts = extract_parts(source, merge_case.ranges, outputs.path());

    const QString name = u"merged"_s + extension(source.path);
    RecordingReporter reporter;
    report_merge_job({parts, outputs.path(), name, true, {}}, reporter);
    ASSERT_FALSE(reporter.calls.empty());
    EXPECT_EQ(reporter.calls.back().kind.toStdString(), "status");
    EXPECT_TRUE(reporter.calls.back().text.startsWith(u"Successfully created"_s))
        << reporter.calls.back().text.toStdString();
    check_output(source, merge_output_path(outputs.path(), name),
                 plan_extract(merge_case.ranges, source.keyframes), writes_chapters(source.path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealMediaMerge,
    ::testing::Values(
        MergeCase{
            u"x264_scenecut_mp4"_s, u"x264_scenecut.mp4"_s, {{3.132, 5.471}, {9.692, 15.042}}},
        MergeCase{u"x264_rip_mkv"_s, u"x264_rip.mkv"_s, {{9.802, 15.441}, {26.028, 26.859}}},
        MergeCase{u"h264_ts"_s, u"h264.ts"_s, {{2.397, 2.839}, {10.268, 10.568}}},
        MergeCase{u"editlist_mp4"_s, u"editlist.mp4"_s, {{1.195, 5.101}, {7.063, 7.363}}}),
    [](const auto &info) { return info.param.name.toStdString(); });

// Seeded random ranges on every kind: what a user may mark on any file must come out as
// marked. TRIMORA_RANDOM_SEEDS sets how many seeds each kind gets (2 by default);
// TRIMORA_RANDOM_SEED runs that one seed alone on every kind.
struct RandomCase {
    QString kind;
    unsigned seed = 0;
};

void PrintTo(const RandomCase &random_case, std::ostream *os)
{
    *os << random_case.kind.toStdString() << " seed " << random_case.seed;
}

QString random_test_name(const RandomCase &random_case)
{
    return test_name(random_case.kind) + u"_seed"_s + QString::number(random_case.seed);
}

std::vector<RandomCase> random_cases()
{
    std::vector<unsigned> seeds;
    bool ok = false;
    if (const unsigned only = qEnvironmentVariable("TRIMORA_RANDOM_SEED").toUInt(&ok); ok) {
        seeds.push_back(only);
    } else {
        const int count = qEnvironmentVariableIsSet("TRIMORA_RANDOM_SEEDS")
                              ? qEnvironmentVariableIntValue("TRIMORA_RANDOM_SEEDS")
                              : 2;
        for (int n = 1; n <= count; ++n)
            seeds.push_back(unsigned(n));
    }
    std::vector<RandomCase> cases;
    for (const QString &kind : stamped_kinds())
        for (const unsigned seed : seeds)
            cases.push_back({kind, seed});
    return cases;
}

// One to three ranges in order, apart from each other, each at least 0.3 s long, in
// whole milliseconds as typed; a few reach the end of the file. A time typed within a
// millisecond of a keyframe is moved off it: whether the picture before counts as shown
// there is a matter of rounding.
std::vector<Span> random_ranges(std::mt19937 &random, double duration,
                                const std::vector<double> &keyframes)
{
    std::uniform_int_distribution<int> count_of(1, 3);
    const int count = count_of(random);
    std::vector<double> marks;
    std::uniform_real_distribution<double> anywhere(0.0, duration);
    for (int n = 0; n < 2 * count; ++n)
        marks.push_back(std::round(anywhere(random) * 1000.0) / 1000.0);
    std::sort(marks.begin(), marks.end());
    if (std::uniform_int_distribution<int>(0, 5)(random) == 0)
        marks.back() = std::floor(duration * 1000.0) / 1000.0;
    const auto off_keyframes = [&](double mark) {
        if (std::any_of(keyframes.begin(), keyframes.end(),
                        [&](double keyframe) { return std::fabs(keyframe - mark) < 0.0015; }))
            return std::min(mark + 0.003, std::floor(duration * 1000.0) / 1000.0);
        return mark;
    };
    std::vector<Span> ranges;
    for (int n = 0; n < count; ++n) {
        const double start = off_keyframes(marks[size_t(2 * n)]);
        const double end = off_keyframes(std::max(marks[size_t(2 * n + 1)], start + 0.3));
        if (end <= duration && (ranges.empty() || start > ranges.back().end + 0.1))
            ranges.push_back({start, end});
    }
    if (ranges.empty())
        ranges.push_back({0.0, std::min(duration, 1.0)});
    return ranges;
}

std::string ranges_text(const std::vector<Span> &ranges)
{
    QStringList texts;
    for (const Span &range : ranges)
        texts << typed_time(range.start) + u" - "_s + typed_time(range.end);
    return texts.join(u", "_s).toStdString();
}

class RealMediaRandom : public ::testing::TestWithParam<RandomCase> {
protected:
    QTemporaryDir outputs;

    // Whether a job was answered No (about a join, which is never answered Yes here); it
    // must then leave nothing behind.
    static bool refused(const RecordingReporter &reporter)
    {
        return std::any_of(reporter.calls.begin(), reporter.calls.end(),
                           [](const ReportedCall &call) {
                               return call.kind == u"ask_yes_no" && !call.answered_yes;
                           });
    }

    // Statuses and warnings, and the question about pieces that begin broken when one is
    // expected, answered Yes.
    static void expect_success(const RecordingReporter &reporter,
                               const QString &broken_start_question = {})
    {
        std::vector<ReportedCall> questions;
        for (const ReportedCall &call : reporter.calls) {
            if (call.kind == u"ask_yes_no")
                questions.push_back(call);
            else
                EXPECT_TRUE(call.kind == u"status" || call.kind == u"warning")
                    << call.kind.toStdString() << " " << call.title.toStdString() << ": "
                    << call.text.toStdString();
        }
        std::vector<ReportedCall> expected;
        if (!broken_start_question.isEmpty())
            expected.push_back(question_call(u"Broken pictures"_s, broken_start_question, true));
        EXPECT_EQ(questions, expected);
    }

    // A fresh folder for one job's outputs.
    QString folder_for(const QString &name) const
    {
        const QString folder = outputs.filePath(name);
        QDir().mkpath(folder);
        return folder;
    }

    QStringList written(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

TEST_P(RealMediaRandom, CutsWhatWasMarked)
{
    const RandomCase &random_case = GetParam();
    if (const QString fault = known_fault(random_test_name(random_case));
        !fault.isEmpty() && qEnvironmentVariableIsEmpty("TRIMORA_KNOWN_FAULTS"))
        GTEST_SKIP() << "known fault, not mended yet: " << fault.toStdString();
    if (const QStringList missing = missing_encoders(random_case.kind); !missing.isEmpty())
        GTEST_SKIP() << "the local FFmpeg has no encoder " << missing.join(u", "_s).toStdString();
    const StampedSource &source = source_facts(random_case.kind);
    ASSERT_FALSE(source.reading.frames.empty());
    std::mt19937 random(random_case.seed * 7919u + unsigned(qHash(random_case.kind)));
    const double duration = source.file.duration;
    const std::vector<Span> extracted = random_ranges(random, duration, source.keyframes);
    const std::vector<Span> deleted = random_ranges(random, duration, source.keyframes);
    std::cout << "seed " << random_case.seed << " (TRIMORA_RANDOM_SEED=" << random_case.seed
              << " runs it alone): extract " << ranges_text(extracted) << "; delete "
              << ranges_text(deleted) << '\n';
    SCOPED_TRACE("seed " + std::to_string(random_case.seed) + ", keyframes "
                 + keyframe_list(source.keyframes));
    const bool chapters = writes_chapters(source.path);
    std::vector<TimeRange> typed;
    for (const Span &range : extracted)
        typed.push_back(typed_range(range));
    // Pieces that would begin broken on a file with intra refresh are asked about,
    // answered Yes, and begin at the I picture before; the outputs are decoded showing
    // every picture.
    const bool broken_starts = random_case.kind == u"intra_refresh.mp4";
    const Decoding decoding = broken_starts ? Decoding::every_picture : Decoding::as_players_do;
    const auto answered = [&](const std::vector<PlannedPiece> &planned, bool joined) {
        return broken_starts ? start_on_intra_pictures(source, planned, joined)
                             : BrokenStartAnswer{planned, {}};
    };
    std::vector<PlannedPiece> pieces = plan_extract(extracted, source.keyframes);
    // An output whose first piece begins on a recovery point of x264's open GOPs, as a
    // separate part does in the table; joins there are asked about and answered No.
    const QStringList tolerated = random_case.kind == u"x264_opengop.mkv"
                                      ? QStringList{missing_reference_error}
                                      : QStringList{};

    {
        SCOPED_TRACE("extract joined " + ranges_text(extracted));
        const QString folder = folder_for(u"joined"_s);
        RecordingReporter reporter;
        reporter.answer_yes_no = broken_starts;
        report_extract_job({source.path, folder, typed, ExtractMode::joined, true}, reporter);
        if (refused(reporter)) {
            EXPECT_EQ(written(folder), QStringList());
        } else {
            const BrokenStartAnswer answer = answered(merge_overlapping(pieces), true);
            expect_success(reporter, answer.question);
            check_output(source, extract_single_output_path(source.path, folder), answer.pieces,
                         chapters, tolerated, decoding);
        }
    }
    const QString parts = folder_for(u"parts"_s);
    QStringList part_files;
    {
        SCOPED_TRACE("extract separate " + ranges_text(extracted));
        RecordingReporter reporter;
        reporter.answer_yes_no = broken_starts;
        report_extract_job({source.path, parts, typed, ExtractMode::separate, true}, reporter);
        const BrokenStartAnswer answer = answered(pieces, false);
        expect_success(reporter, answer.question);
        pieces = answer.pieces;
        for (size_t n = 0; n < pieces.size(); ++n) {
            part_files << extract_part_output_path(source.path, parts, int(n + 1));
            check_output(source, part_files.back(), {pieces[n]}, false, tolerated, decoding);
        }
    }
    {
        SCOPED_TRACE("delete " + ranges_text(deleted));
        const QString folder = folder_for(u"deleted"_s);
        std::vector<TimeRange> ranges;
        for (const Span &range : deleted)
            ranges.push_back({range.start, range.end});
        const std::vector<PlannedPiece> kept =
            plan_delete(deleted, source.keyframes, source.file.duration);
        RecordingReporter reporter;
        reporter.answer_yes_no = broken_starts;
        report_delete_job({source.path, folder, ranges, true}, reporter);
        if (refused(reporter) || kept.empty()) {
            EXPECT_EQ(written(folder), QStringList());
        } else {
            const BrokenStartAnswer answer = answered(kept, true);
            expect_success(reporter, answer.question);
            const FileFacts facts = check_output(source, delete_output_path(source.path, folder),
                                                 answer.pieces, chapters, tolerated, decoding);
            // A stretch moved back to an earlier keyframe may leave less of a deletion than
            // a join adds (the last pictures' reordering, a sound frame); the pictures are
            // checked all the same.
            if (answer.question.isEmpty()) {
                EXPECT_LE(facts.duration, source.file.duration + 0.05)
                    << "the output is longer than the input";
            }
        }
    }
    // The parts joined again show each part's pictures in turn, when no two parts share a
    // picture. Parts that begin on open-GOP keyframes are asked about, answered No, and
    // leave nothing.
    bool apart = part_files.size() > 1;
    for (size_t n = 1; n < pieces.size(); ++n)
        apart = apart && pieces[n].keyframe >= pieces[n - 1].end + end_tolerance_s;
    if (apart && !HasFailure()) {
        SCOPED_TRACE("merge of the parts");
        const QString folder = folder_for(u"merged"_s);
        const QString name = u"merged"_s + extension(source.path);
        RecordingReporter reporter;
        report_merge_job({part_files, folder, name, true, {}}, reporter);
        if (refused(reporter)) {
            EXPECT_EQ(written(folder), QStringList());
        } else {
            expect_success(reporter);
            check_output(source, merge_output_path(folder, name), pieces, chapters, tolerated);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealMediaRandom, ::testing::ValuesIn(random_cases()),
                         [](const auto &info) {
                             return random_test_name(info.param).toStdString();
                         });

} // namespace
} // namespace trimora::test
