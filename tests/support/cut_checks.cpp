/*
 * Plans what a cut should contain and reports, as GoogleTest failures, where an output departs
 * from the plan. plan_extract and plan_delete turn time ranges into pieces that begin at a
 * keyframe; plan_delete merges overlapping pieces itself, while after plan_extract
 * merge_overlapping is a separate step. expect_pictures and expect_chapters take those pieces, and
 * the other checks need no plan. Frame numbers read from stamps tie output pictures to their place
 * and time in the source. The checks use EXPECT macros, so a test runs on after a failure, and
 * they share no state between calls.
 */
#include "support/cut_checks.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

constexpr double frame_s = 1.0 / stamped_fps;
// Times from FFprobe and from decoding agree to the millisecond; half a frame separates
// "this picture" from "the next one".
constexpr double same_time_s = 0.001;
constexpr double half_frame_s = frame_s / 2;

// "1.000-2.960 s (50 pictures), 7.040 s (1 picture)" for sorted times of whole pictures.
std::string describe_runs(const std::vector<double> &times)
{
    QStringList runs;
    // Each pass handles one whole run and then jumps behind it, so the loop header has no
    // increment. An empty list gives an empty string.
    for (size_t first = 0; first < times.size();) {
        size_t last = first;
        // Neighbours lie one frame apart and a single missing picture makes the step two frames,
        // so 1.5 splits at every gap yet forgives rounded times. At 25 pictures a second the limit
        // is 0.06 s.
        while (last + 1 < times.size() && times[last + 1] - times[last] < 1.5 * frame_s)
            ++last;
        const qsizetype count = qsizetype(last - first + 1);
        runs << (count == 1 ? u"%1 s (1 picture)"_s.arg(times[first], 0, 'f', 3)
                            : u"%1-%2 s (%3 pictures)"_s.arg(times[first], 0, 'f', 3)
                                  .arg(times[last], 0, 'f', 3)
                                  .arg(count));
        first = last + 1;
    }
    return runs.join(u", "_s).toStdString();
}

// Keeps the order given and lists at most twelve numbers, so a badly broken output still gives a
// readable message: 30 frames print twelve numbers, then "... (30 in all)".
std::string describe_frames(const std::vector<int> &frames)
{
    QStringList list;
    for (size_t i = 0; i < frames.size() && i < 12; ++i)
        list << QString::number(frames[i]);
    if (frames.size() > 12)
        list << u"... (%1 in all)"_s.arg(frames.size());
    return list.join(u", "_s).toStdString();
}

// The source time of every picture the source shows, by its frame number.
std::map<int, double> source_times(const StampedReading &source)
{
    // Negative frame numbers mark unreadable stamps and are left out. emplace keeps the first time
    // when the source shows a number more than once.
    std::map<int, double> times;
    for (const StampedFrame &frame : source.frames)
        if (frame.source_frame >= 0)
            times.emplace(frame.source_frame, frame.time);
    return times;
}

// HH:MM:SS:FF (or ;FF) at the stamped frame rate, in frames.
std::optional<qint64> timecode_frames(const QString &text)
{
    // Both separators are counted alike, with no frame numbers skipped for ";". At 25 frames a
    // second 01:00:00:10 gives 3600 * 25 + 10 = 90010. Text without exactly four numeric fields,
    // the empty string included, gives nullopt.
    const QStringList parts = QString(text).replace(u';', u':').split(u':');
    if (parts.size() != 4)
        return std::nullopt;
    qint64 numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    const qint64 fps = qint64(stamped_fps);
    const qint64 frames = ((numbers[0] * 60 + numbers[1]) * 60 + numbers[2]) * fps + numbers[3];
    return frames;
}

// The reverse of timecode_frames for messages, always written with ":". Hours are not wrapped at
// 24.
QString timecode_text(qint64 frames)
{
    const qint64 fps = qint64(stamped_fps);
    const qint64 seconds = frames / fps;
    return u"%1:%2:%3:%4"_s.arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(frames % fps, 2, 10, QLatin1Char('0'));
}

} // namespace

// GoogleTest finds this overload through the argument's namespace and uses it to print pieces when
// a comparison of plans fails.
void PrintTo(const PlannedPiece &piece, std::ostream *os)
{
    *os << "{keyframe " << piece.keyframe << ", " << piece.start << "-" << piece.end << '}';
}

// The last match wins, so the keyframes must be in ascending order. One that is up to a
// millisecond late still counts, which absorbs rounding between the typed time and the listed one.
// With no keyframes at all the result is 0.
double keyframe_at_or_before(const std::vector<double> &keyframes, double time)
{
    std::optional<double> found;
    for (const double keyframe : keyframes)
        if (keyframe <= time + same_time_s)
            found = keyframe;
    return found.value_or(keyframes.empty() ? 0.0 : keyframes.front());
}

// Keeps the order of the ranges and merges nothing, so overlapping ranges stay separate pieces.
// With keyframes 0, 4 and 8 the range 5-7 becomes keyframe 4, start 5, end 7.
std::vector<PlannedPiece> plan_extract(const std::vector<Span> &ranges,
                                       const std::vector<double> &keyframes)
{
    std::vector<PlannedPiece> pieces;
    for (const Span &range : ranges)
        pieces.push_back({keyframe_at_or_before(keyframes, range.start), range.start, range.end});
    return pieces;
}

std::vector<PlannedPiece> merge_overlapping(std::vector<PlannedPiece> pieces)
{
    // Sorting by keyframe means a piece can only overlap the last merged one, and that one already
    // holds the earliest keyframe. The stable sort keeps pieces with equal keyframes in their
    // given order.
    std::stable_sort(
        pieces.begin(), pieces.end(),
        [](const PlannedPiece &a, const PlannedPiece &b) { return a.keyframe < b.keyframe; });
    std::vector<PlannedPiece> merged;
    for (const PlannedPiece &piece : pieces) {
        // Pieces that merely touch, within a millisecond, stay separate. Keyframe 0 with 1-3 and
        // keyframe 2 with 3.5-5 overlap, since 2 < 3, and become keyframe 0 with 1-5; the time
        // from 3 to 3.5 is then required too.
        if (!merged.empty() && piece.keyframe < merged.back().end - same_time_s) {
            // One continuous cut from the first keyframe on: everything up to the later end.
            merged.back().start = std::min(merged.back().start, piece.start);
            // The later piece may lie wholly inside the earlier one, so its end must not shorten
            // the result.
            merged.back().end = std::max(merged.back().end, piece.end);
        } else {
            merged.push_back(piece);
        }
    }
    return merged;
}

// Walks the deletions in time order and keeps what lies between them. With keyframes 0, 4 and 8
// and a duration of 10, deleting 2-5 gives keyframe 0 with 0-2 and keyframe 4 with 5-11. Deleting
// 2-3 instead makes the second piece begin at keyframe 0 again, so both merge into 0-11 and the
// deleted stretch is expected to stay.
std::vector<PlannedPiece> plan_delete(const std::vector<Span> &deleted,
                                      const std::vector<double> &keyframes, double duration)
{
    std::vector<Span> sorted = deleted;
    std::sort(sorted.begin(), sorted.end(),
              [](const Span &a, const Span &b) { return a.start < b.start; });
    std::vector<PlannedPiece> pieces;
    // The piece being built; its end is a placeholder until the next deletion or the end of the
    // file sets it.
    PlannedPiece next{keyframe_at_or_before(keyframes, 0.0), 0.0, 0.0};
    for (const Span &range : sorted) {
        // A deletion that starts at 0, or at or before the end of the previous one, leaves nothing
        // to keep in between, so no empty piece is added.
        if (range.start > next.start + same_time_s) {
            next.end = range.start;
            pieces.push_back(next);
        }
        // A range nested in an earlier, longer one must not move the start back into deleted time.
        if (range.end > next.start)
            next = {keyframe_at_or_before(keyframes, range.end), range.end, 0.0};
    }
    // The last piece runs to the end of the file, whatever stream ends last.
    next.end = duration + 1.0;
    // When the deletions reach the end of the file there is no last piece.
    if (next.start < duration)
        pieces.push_back(next);
    return merge_overlapping(pieces);
}

void expect_pictures(const StampedReading &source, const StampedReading &output,
                     const std::vector<PlannedPiece> &pieces)
{
    const std::map<int, double> known = source_times(source);
    int broken = 0;
    std::vector<int> unknown;
    std::vector<int> twice;
    std::vector<QString> out_of_order;
    std::set<int> present;
    std::optional<int> previous;
    std::vector<double> extra;
    for (const StampedFrame &frame : output.frames) {
        if (frame.source_frame < 0) {
            ++broken;
            continue;
        }
        const auto time = known.find(frame.source_frame);
        if (time == known.end()) {
            unknown.push_back(frame.source_frame);
            continue;
        }
        // insert reports false for a number already present, which is how repeats are found.
        if (!present.insert(frame.source_frame).second)
            twice.push_back(frame.source_frame);
        // An equal number is a repeat, not a step back. Only the first five cases are kept for the
        // message.
        if (previous && frame.source_frame < *previous && out_of_order.size() < 5)
            out_of_order.push_back(u"frame %1 after frame %2 at %3 s"_s.arg(frame.source_frame)
                                       .arg(*previous)
                                       .arg(frame.time, 0, 'f', 3));
        // Follows the output even after a step back, so one misplaced jump is reported once and
        // not for every picture after it.
        previous = frame.source_frame;
        const bool allowed =
            std::any_of(pieces.begin(), pieces.end(), [&](const PlannedPiece &piece) {
                return time->second >= piece.keyframe - half_frame_s
                       && time->second < piece.end + end_tolerance_s + same_time_s;
            });
        if (!allowed)
            extra.push_back(time->second);
    }
    std::vector<double> missing;
    for (const auto &[number, time] : known) {
        const bool required =
            std::any_of(pieces.begin(), pieces.end(), [&](const PlannedPiece &piece) {
                return time >= piece.start - same_time_s && time < piece.end - same_time_s;
            });
        if (required && !present.count(number))
            missing.push_back(time);
    }
    // describe_runs needs sorted times, and these were collected in output order.
    std::sort(extra.begin(), extra.end());
    EXPECT_EQ(broken, 0) << "pictures whose stamp cannot be read (broken pictures)";
    EXPECT_TRUE(unknown.empty()) << "pictures the source never shows (hidden by it), frames "
                                 << describe_frames(unknown);
    EXPECT_TRUE(twice.empty()) << "source frames shown twice: " << describe_frames(twice);
    EXPECT_TRUE(out_of_order.empty())
        << "pictures out of source order: "
        << QStringList(out_of_order.begin(), out_of_order.end()).join(u"; "_s).toStdString();
    EXPECT_TRUE(missing.empty()) << "source pictures missing (source time): "
                                 << describe_runs(missing);
    EXPECT_TRUE(extra.empty()) << "source pictures shown that no piece allows (source time): "
                               << describe_runs(extra);
}

// Joins each list into one string, so order, codec and number of streams are compared at once.
// Data streams are dropped on both sides, so an output may lose or gain them.
void expect_streams(const FileFacts &source, const FileFacts &output)
{
    const auto without_data = [](const FileFacts &facts) {
        QStringList list = facts.stream_list();
        list.removeIf([](const QString &stream) { return stream.startsWith(u"data:"); });
        return list;
    };
    EXPECT_EQ(without_data(output).join(u", "_s).toStdString(),
              without_data(source).join(u", "_s).toStdString())
        << "the output's streams (type:codec[:cover], in order) differ from the source's";
}

void expect_clean_decode(const QString &output, const QStringList &tolerated, Decoding decoding)
{
    QStringList lines;
    bool after_tolerated = false;
    for (const QString &line : decode_error_lines(output, decoding)) {
        // A repeat note does not name the message it repeats, so it shares the fate of the line
        // before it. After a tolerated line it is skipped, along with further notes; after a
        // reported line, or as the very first line, it is reported.
        const bool repeat = line.trimmed().startsWith(u"Last message repeated"_s);
        if (repeat ? after_tolerated
                   : std::any_of(tolerated.begin(), tolerated.end(),
                                 [&](const QString &text) { return line.contains(text); })) {
            after_tolerated = true;
            continue;
        }
        after_tolerated = false;
        lines << line;
    }
    EXPECT_TRUE(lines.isEmpty()) << lines.size() << " error lines decoding " << output.toStdString()
                                 << ", the first:\n"
                                 << lines.mid(0, 5).join(u'\n').toStdString();
}

// Splits the output into unbroken runs and measures each by itself, since a cut may shift sound
// and picture differently in each piece. An output without audio passes unchecked.
void expect_av_sync(const StampedReading &source, const StampedReading &output, double rate)
{
    if (!output.has_audio)
        return;
    // Each source picture's place in the source, so that runs of pictures that follow each
    // other there (the pieces as the output shows them) are found at any frame rate.
    std::map<int, size_t> place;
    for (size_t n = 0; n < source.frames.size(); ++n)
        if (source.frames[n].source_frame >= 0)
            place.emplace(source.frames[n].source_frame, n);
    std::vector<std::vector<StampedFrame>> runs;
    std::optional<size_t> last_place;
    for (const StampedFrame &frame : output.frames) {
        const auto found = place.find(frame.source_frame);
        if (found == place.end()) {
            // An unreadable or unknown picture ends the run, because what follows can no longer be
            // shown to continue it.
            last_place.reset();
            continue;
        }
        if (runs.empty() || !last_place || found->second != *last_place + 1)
            runs.emplace_back();
        runs.back().push_back(frame);
        last_place = found->second;
    }
    // Pictures within edge_s of a run's ends are skipped, as their click may fall across the join.
    // Clicks are a second apart, so a search of 0.3 s either way cannot confuse two neighbours of
    // the same run.
    constexpr double edge_s = 0.1;
    constexpr double search_s = 0.3;
    constexpr double bound_s = 0.040;
    for (const auto &run : runs) {
        const double first = run.front().time;
        const double last = run.back().time;
        QStringList problems;
        int measured = 0;
        for (const StampedFrame &frame : run) {
            // The clicks sound at every whole second of the time the stamps were made in;
            // the picture made first at or after such a second tells where it falls.
            const double made = frame.source_frame / rate;
            // The small margin keeps a time such as 2.9999999999 from being taken for second 2.
            const double second = std::floor(made + 1e-9);
            // Skips the picture if the one before it was already made at or after that second. At
            // 30000/1001 pictures a second, frame 30 is made at 1.001 and frame 29 at about 0.968,
            // so frame 30 is used; shown at 5.000, it puts the click at 4.999.
            if ((frame.source_frame - 1) / rate >= second - 1e-9 || frame.time - first < edge_s
                || last - frame.time < edge_s)
                continue;
            const double expected = frame.time - (made - second);
            // Keeps the sign: a positive value means the click is heard after the picture.
            std::optional<double> nearest;
            for (const double click : output.clicks)
                if (std::fabs(click - expected) < search_s
                    && (!nearest || std::fabs(click - expected) < std::fabs(*nearest)))
                    nearest = click - expected;
            if (!nearest)
                problems << u"no click for source second %1 (shown at %2 s)"_s.arg(second).arg(
                    expected, 0, 'f', 3);
            else if (++measured; std::fabs(*nearest) > bound_s)
                problems << u"source second %1 heard %2 ms off"_s.arg(second).arg(
                    std::lround(*nearest * 1000));
        }
        // Taking 0.1 s off both ends of a 1.5 s run leaves 1.3 s, enough to hold a whole second,
        // so measuring nothing there is a failure. Shorter runs may have none.
        if (measured == 0 && last - first >= 1.5 && problems.isEmpty())
            problems << u"no click measured"_s;
        EXPECT_TRUE(problems.isEmpty())
            << "A/V offset of the piece shown from " << QString::number(first, 'f', 3).toStdString()
            << " s (source frames " << run.front().source_frame << "-" << run.back().source_frame
            << "): " << problems.mid(0, 6).join(u"; "_s).toStdString();
    }
}

void expect_chapters(const StampedReading &source, const StampedReading &output,
                     const FileFacts &output_facts, const std::vector<PlannedPiece> &pieces)
{
    const std::map<int, double> known = source_times(source);
    // Where each piece's first picture is shown, and whether a chapter must begin there.
    std::vector<std::pair<double, bool>> boundaries;
    // Only moves forward through the output, so the pieces must be in the order they are shown.
    // Pictures running on past the previous piece's end are passed over until one reaches the next
    // keyframe.
    size_t next = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        for (; next < output.frames.size(); ++next) {
            const auto time = known.find(output.frames[next].source_frame);
            if (time != known.end() && time->second >= pieces[k].keyframe - half_frame_s)
                break;
        }
        // Once the output runs out, the remaining pieces get no boundary and no chapter is
        // demanded for them.
        if (next == output.frames.size())
            break;
        // A keyframe shown just after the piece before ends may be decoded before that end
        // (B-frames shift decode times back by a few pictures): the job then copies one
        // unbroken stretch, with no piece and no chapter beginning there.
        const bool gap = k == 0 || pieces[k].keyframe > pieces[k - 1].end + end_tolerance_s;
        // The first chapter is expected at 0 whatever time the first picture has.
        boundaries.emplace_back(k == 0 ? 0.0 : output.frames[next].time, gap);
        ++next;
    }
    constexpr double within_s = frame_s + same_time_s;
    QStringList problems;
    for (const ChapterMark &chapter : output_facts.chapters)
        if (std::none_of(boundaries.begin(), boundaries.end(), [&](const auto &boundary) {
                return std::fabs(boundary.first - chapter.start) <= within_s;
            }))
            problems << u"chapter \"%1\" starts at %2 s where no piece begins"_s.arg(chapter.title)
                            .arg(chapter.start, 0, 'f', 3);
    // Only required boundaries need a chapter here, while the loop above accepts a chapter at an
    // optional one too. With a piece ending at 7, a next keyframe at 7.1 makes the boundary
    // optional and one at 7.5 makes it required.
    for (const auto &[time, required] : boundaries)
        if (required
            && std::none_of(output_facts.chapters.begin(), output_facts.chapters.end(),
                            [&](const ChapterMark &chapter) {
                                return std::fabs(time - chapter.start) <= within_s;
                            }))
            problems << u"no chapter starts where a piece begins at %1 s"_s.arg(time, 0, 'f', 3);
    QStringList starts;
    for (const ChapterMark &chapter : output_facts.chapters)
        starts << QString::number(chapter.start, 'f', 3);
    EXPECT_TRUE(problems.isEmpty())
        << problems.join(u"; "_s).toStdString()
        << " (chapter starts: " << starts.join(u", "_s).toStdString() << ")";
}

void expect_metadata(const FileFacts &source, const StampedReading &output,
                     const FileFacts &output_facts)
{
    // Only tags the source has are compared; one missing from the output reads as an empty string.
    for (const QString &key : {u"title"_s, u"creation_time"_s, u"make"_s, u"model"_s}) {
        if (source.tags.contains(key)) {
            EXPECT_EQ(output_facts.tags.value(key).toStdString(),
                      source.tags.value(key).toStdString())
                << "global metadata " << key.toStdString();
        }
    }

    // An empty result means no video stream, so an output that lost its video differs from any
    // rotation the source has.
    const auto first_video = [](const FileFacts &facts) {
        const auto video = std::find_if(facts.streams.begin(), facts.streams.end(),
                                        [](const StreamFacts &s) { return s.type == u"video"; });
        return video == facts.streams.end() ? std::optional<int>() : video->rotation;
    };
    if (first_video(source)) {
        EXPECT_EQ(first_video(output_facts), first_video(source)) << "rotation of the video";
    }

    // The file's own tag comes first, then the first stream that has one.
    QString source_timecode = source.tags.value(u"timecode"_s);
    for (const StreamFacts &stream : source.streams)
        if (source_timecode.isEmpty())
            source_timecode = stream.tags.value(u"timecode"_s);
    const auto first = std::find_if(output.frames.begin(), output.frames.end(),
                                    [](const StampedFrame &f) { return f.source_frame >= 0; });
    // Without a readable source timecode or a readable output picture there is nothing to compare
    // with, so the timecode check ends here.
    const std::optional<qint64> start = timecode_frames(source_timecode);
    if (!start || first == output.frames.end())
        return;
    // The stamp counts frames from the start of the source, whose timecode is known.
    const qint64 expected = *start + first->source_frame;
    std::vector<QString> found{output_facts.tags.value(u"timecode"_s)};
    for (const StreamFacts &stream : output_facts.streams)
        found.push_back(stream.tags.value(u"timecode"_s));
    // Checks the file's tag and every stream's tag, so they must all agree. Empty ones are passed
    // over, but a timecode that is present and cannot be parsed fails.
    for (const QString &timecode : found)
        if (!timecode.isEmpty()) {
            const std::optional<qint64> frames = timecode_frames(timecode);
            EXPECT_TRUE(frames && *frames == expected)
                << "timecode " << timecode.toStdString() << ", but the first picture (source frame "
                << first->source_frame << ") has " << timecode_text(expected).toStdString();
        }
}

} // namespace trimora::test
