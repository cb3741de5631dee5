#include "jobs/direct_join.h"

#include "common/paths.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

constexpr qint64 us_per_s = 1'000'000;
constexpr double infinity = std::numeric_limits<double>::infinity();
// Room on the concat list's clock before and after the input's own times, for packets that
// an entry's seek lands on before its piece or reads after it.
constexpr double window_margin_s = 60.0;
// How far past a piece's last packet its entry goes on reading: packets may be stored a
// while after packets that are shown later (the interleaving of MP4 chunks, Matroska
// clusters).
constexpr double read_on_s = 5.0;
// How far around a piece's start and end its packets are read for its timing.
constexpr double read_before_s = 1.0;
constexpr double read_around_end_s = 3.0;
// The same reads taken by the points a piece was planned for (its range's start and end)
// instead of by its keyframe and its last pictures: room for a keyframe this far before
// the start, and for the last pictures this far around the end.
constexpr double read_before_point_s = 12.0;
constexpr double read_around_point_end_s = 5.0;

// a * b / c rounded to the nearest, halves away from zero, as FFmpeg rescales a time
// (b, c > 0, b * c well within 64 bits).
qint64 rescale(qint64 a, qint64 b, qint64 c)
{
    if (a < 0)
        return -rescale(-a, b, c);
    return a / c * b + (a % c * b + c / 2) / c;
}

qint64 microseconds(double seconds)
{
    return std::llround(seconds * double(us_per_s));
}

// Seconds in ticks of which den make a second.
qint64 ticks(double seconds, qint64 den)
{
    return std::llround(seconds * double(den));
}

// A piece as its packets are picked: times in seconds on the input's own clock.
struct PieceWindow {
    bool from_start = false;
    double keyframe_pts = 0;
    double origin = 0;      // sound and text begin here at the earliest
    double first_shown = 0; // pictures shown before it, and sound that ends before it, go
    std::optional<double> inpoint;
    std::optional<double> last_dts; // pictures decoded after it go
    double stop = infinity;         // everything but the pictures stops before it
    // Where the pictures and the played sound that the piece keeps begin and end.
    std::optional<std::pair<double, double>> video;
    std::optional<std::pair<double, double>> sound;
};

PieceWindow window_of(const PlannedPiece &piece, double start_time)
{
    PieceWindow w;
    w.from_start = piece.from_file_start;
    w.keyframe_pts = start_time + piece.start.pts;
    w.origin = start_time + piece.start.dts - keyframe_margin_s;
    w.first_shown = w.keyframe_pts - keyframe_margin_s / 2;
    if (!w.from_start && piece.start.dts - seek_lead_s > 0)
        w.inpoint = start_time + piece.start.dts - seek_lead_s;
    if (piece.end) {
        if (piece.last_dts)
            w.last_dts = start_time + *piece.last_dts + keyframe_margin_s / 2;
        w.stop = start_time + piece.shown_until.value_or(*piece.end);
    }
    return w;
}

// Where a read from the time (seconds on the input's own clock) begins: a read that would
// begin at or before the file does reads it from its start.
std::optional<double> read_start(double seconds, double start_time)
{
    return seconds > start_time ? std::optional(seconds) : std::nullopt;
}

// Where a piece's timing is read: around its start, and from a little before its end on.
struct PieceReads {
    PacketRead start;
    PacketRead end;
};

PieceReads reads_of(const PieceWindow &w, const PlannedPiece &piece, const MeasuredInput &input)
{
    const double start_time = input.layout.start_time;
    PieceReads reads;
    const auto from = [start_time](double seconds) { return read_start(seconds, start_time); };
    reads.start = w.from_start ? PacketRead{std::nullopt, start_time + read_around_end_s}
                               : PacketRead{from(w.origin - read_before_s),
                                            w.keyframe_pts + read_around_end_s};
    if (piece.end)
        reads.end = {from(std::min(w.stop, w.last_dts.value_or(w.stop)) - read_around_end_s),
                     std::max(w.stop, w.last_dts.value_or(w.stop)) + read_around_end_s};
    else
        reads.end = read_to_the_end(start_time, input.duration_s);
    return reads;
}

// A piece's entry may also be bounded by its own seek and stop alone, which spares its
// pictures the filter: the seek lands on its keyframe and the stop comes right after the
// last packet it keeps. Whether they do is read from the keyframe's time on, in the
// order the entry reads it (start), and around where it stops (end); one read from the
// keyframe on does both for a short piece (same).
constexpr double short_piece_s = 10.0;

struct BoundsReads {
    std::optional<PacketRead> start;
    std::optional<PacketRead> end;
    bool same = false;
    // A short piece from the file's start: the end is seen in the listing's first read,
    // which reads from the start without a seek, as its entry does.
    std::optional<double> first_read_to;
};

// The bounds reads of a piece whose entry seeks to `seek` (none: reads from the file's
// start) and keeps what lies from `begin` to `end`, each read on by `after`.
BoundsReads bounds_reads_of(const PlannedPiece &piece, const PieceReads &reads,
                            std::optional<double> seek, double begin, double end, double after)
{
    BoundsReads bounds;
    const bool short_piece = piece.end && end - begin <= short_piece_s;
    if (seek) {
        if (short_piece) {
            bounds.start = PacketRead{seek, end + after};
            bounds.same = true;
            return bounds;
        }
        bounds.start = PacketRead{seek, *seek + after};
    }
    if (short_piece && !seek)
        bounds.first_read_to = end + after;
    else if (piece.end)
        bounds.end = reads.end;
    return bounds;
}

// What is read of one piece.
struct ReadsOfPiece {
    PieceReads timing;
    BoundsReads bounds;
    // Where a bounded entry seeks, in microseconds: the keyframe's own time, or the
    // piece's start where the reads go by the points (a seek there lands on the keyframe,
    // which the bounds read shows).
    std::optional<qint64> seek_us;
};

// The reads of a piece by its keyframe and its last pictures (what they must hold).
ReadsOfPiece planned_reads_of(const PlannedPiece &piece, const MeasuredInput &input)
{
    const PieceWindow w = window_of(piece, input.layout.start_time);
    ReadsOfPiece reads;
    reads.timing = reads_of(w, piece, input);
    const double end = std::max(w.stop, w.last_dts.value_or(w.stop));
    if (!w.from_start)
        reads.seek_us = microseconds(w.keyframe_pts);
    reads.bounds = bounds_reads_of(
        piece, reads.timing,
        reads.seek_us ? std::optional(double(*reads.seek_us) / double(us_per_s)) : std::nullopt,
        w.keyframe_pts, end, read_around_end_s);
    return reads;
}

// The reads of a piece by the points it was planned for alone, which are known before its
// keyframe is: from well before its start, and all around its end. A read to the file's
// end needs the input's length: without one (nothing), it reads everything, and is left
// out (early_direct_join_reads).
ReadsOfPiece point_reads_of(const PlannedPiece &piece, double start_time,
                            std::optional<double> duration_s)
{
    const auto from = [start_time](double seconds) { return read_start(seconds, start_time); };
    const double start = start_time + piece.range_start;
    ReadsOfPiece reads;
    reads.timing.start =
        piece.from_file_start
            ? PacketRead{std::nullopt, start_time + read_around_end_s}
            : PacketRead{from(start - read_before_point_s), start + read_around_end_s};
    const double end = piece.end ? start_time + *piece.end : infinity;
    if (piece.end)
        reads.timing.end = {from(end - read_around_point_end_s), end + read_around_point_end_s};
    else if (duration_s)
        reads.timing.end = read_to_the_end(start_time, *duration_s);
    else
        reads.timing.end = {std::nullopt, std::nullopt};
    if (!piece.from_file_start)
        reads.seek_us = microseconds(start);
    reads.bounds = bounds_reads_of(
        piece, reads.timing, piece.from_file_start ? std::nullopt : std::optional(start),
        piece.from_file_start ? start_time : start, end, read_around_point_end_s);
    return reads;
}

// Whether the first read lists every packet that the second one does: a read lists what
// is stored from where its seek lands (at or before its start, and no later for an earlier
// start; no seek, the file's start) up to the first packet at or past its end.
bool holds(const PacketRead &outer, const PacketRead &inner)
{
    const bool from = !outer.from || (inner.from && *outer.from <= *inner.from);
    const bool to = !outer.to || (inner.to && *inner.to <= *outer.to);
    return from && to;
}

// The reads of every piece: by their points where those reads hold everything that the
// reads by the keyframes would (the reads by the points can then be made before the
// keyframes are known), by the keyframes otherwise.
std::vector<ReadsOfPiece> reads_of_pieces(const DirectJoinInput &join)
{
    std::vector<ReadsOfPiece> planned;
    std::vector<ReadsOfPiece> by_points;
    bool points_hold = true;
    for (const PlannedPiece &piece : join.pieces) {
        planned.push_back(planned_reads_of(piece, join.input));
        by_points.push_back(
            point_reads_of(piece, join.input.layout.start_time, join.input.duration_s));
        const ReadsOfPiece &p = planned.back();
        const ReadsOfPiece &q = by_points.back();
        points_hold = points_hold && holds(q.timing.start, p.timing.start)
                      && holds(q.timing.end, p.timing.end);
    }
    return points_hold ? by_points : planned;
}

// A read shows the first pictures after its seek (or the file's start) without decode
// times. Each such picture gets the decode time another read showed for it, or else that
// of the next picture decoded after it in the same listing, which bounds its own: a
// picture decoded no later than a piece's last needed one is kept by that piece.
std::vector<ListedPacket> with_decode_times(std::vector<ListedPacket> packets, int video)
{
    std::map<qint64, double> known;
    for (const ListedPacket &packet : packets)
        if (packet.stream_index == video && packet.pts && packet.dts)
            known.emplace(microseconds(*packet.pts), *packet.dts);
    std::optional<double> next;
    for (auto packet = packets.rbegin(); packet != packets.rend(); ++packet) {
        if (packet->stream_index != video || !packet->pts)
            continue;
        if (!packet->dts) {
            const auto found = known.find(microseconds(*packet->pts));
            packet->dts = found != known.end() ? std::optional(found->second) : next;
        }
        if (packet->dts)
            next = packet->dts;
    }
    return packets;
}

// Whether a listed packet is one the piece keeps, decided in the stream's ticks (den a
// second) as the filters decide it.
bool keeps_picture(const PieceWindow &w, const ListedPacket &packet, qint64 den)
{
    if (!packet.pts || !packet.dts
        || (!w.from_start && ticks(*packet.pts, den) < ticks(w.first_shown, den)))
        return false;
    if (w.last_dts)
        return ticks(*packet.dts, den) <= ticks(*w.last_dts, den);
    return !std::isfinite(w.stop) || ticks(*packet.dts, den) < ticks(w.stop, den);
}

bool keeps_other(const PieceWindow &w, const ListedPacket &packet, qint64 den)
{
    if (!packet.pts || (std::isfinite(w.stop) && ticks(*packet.pts, den) >= ticks(w.stop, den)))
        return false;
    return w.from_start
           || (ticks(*packet.pts, den) >= ticks(w.origin, den)
               && ticks(*packet.pts, den) + ticks(packet.duration.value_or(0.0), den)
                      >= ticks(w.first_shown, den));
}

// The earliest begin and the latest end of the kept packets of the stream shown within
// the stretch; nothing without one.
std::optional<std::pair<double, double>>
span_of(const std::vector<ListedPacket> &packets, int stream, const PacketRead &shown,
        const std::function<bool(const ListedPacket &)> &kept)
{
    std::optional<std::pair<double, double>> span;
    for (const ListedPacket &packet : packets) {
        if (packet.stream_index != stream || packet.discarded || !kept(packet)
            || (shown.from && *packet.pts < *shown.from) || (shown.to && *packet.pts >= *shown.to))
            continue;
        const double end = *packet.pts + packet.duration.value_or(0.0);
        span = span ? std::pair{std::min(span->first, *packet.pts), std::max(span->second, end)}
                    : std::pair{*packet.pts, end};
    }
    return span;
}

// What a bounded entry needs of the run: where it seeks and where it stops reading (none:
// from the file's start, to its end).
struct Bounds {
    std::optional<qint64> inpoint_us;
    std::optional<qint64> outpoint_us;
};

// The packets of one stream and time, for finding a packet of one read in another.
using PacketKey = std::pair<int, qint64>;
PacketKey key_of(const ListedPacket &packet)
{
    return {packet.stream_index,
            packet.pts ? microseconds(*packet.pts) : std::numeric_limits<qint64>::min()};
}

// What a piece's entry must let through, and the packets that show whether its own seek
// and stop do so.
struct BoundsCheck {
    const PieceWindow &w;
    int video = -1;
    std::function<bool(int)> other;               // a stream mapped beside the pictures
    std::function<qint64(int)> den;               // a mapped stream's ticks per second
    const std::map<qint64, double> &decode_times; // of pictures, by their pts in microseconds
};

std::optional<double> decode_time(const BoundsCheck &c, const ListedPacket &picture)
{
    if (picture.dts)
        return picture.dts;
    const auto found = c.decode_times.find(microseconds(*picture.pts));
    return found != c.decode_times.end() ? std::optional(found->second) : std::nullopt;
}

// Whether a picture shown from the piece's start on is decoded no later than the piece's
// last kept one; nothing when that cannot be told.
std::optional<bool> within_piece(const BoundsCheck &c, const ListedPacket &picture)
{
    const qint64 den = c.den(c.video);
    const std::optional<double> dts = decode_time(c, picture);
    if (!dts) {
        // A picture is never decoded after it is shown.
        if (c.w.last_dts && ticks(*picture.pts, den) <= ticks(*c.w.last_dts, den))
            return true;
        return std::nullopt;
    }
    ListedPacket timed = picture;
    timed.dts = dts;
    return keeps_picture(c.w, timed, den);
}

// From the keyframe's time on, the entry's seek must land on the keyframe, no picture read
// after it may be one shown before it (an open GOP's leading pictures), and every other
// packet kept near the start must follow the landing.
bool start_is_bounded(const BoundsCheck &c, const std::vector<ListedPacket> &read,
                      const std::vector<ListedPacket> &all)
{
    const qint64 den = c.den(c.video);
    bool first = true;
    std::set<PacketKey> read_keys;
    for (const ListedPacket &packet : read) {
        read_keys.insert(key_of(packet));
        if (packet.stream_index != c.video)
            continue;
        if (!packet.pts || packet.discarded)
            return false;
        if (first && ticks(*packet.pts, den) != ticks(c.w.keyframe_pts, den))
            return false;
        first = false;
        if (ticks(*packet.pts, den) < ticks(c.w.first_shown, den))
            return false;
    }
    if (first)
        return false;
    const double near_start = c.w.keyframe_pts + read_around_end_s - 1.0;
    return std::all_of(all.begin(), all.end(), [&](const ListedPacket &packet) {
        return !c.other(packet.stream_index) || !packet.pts || *packet.pts >= near_start
               || !keeps_other(c.w, packet, c.den(packet.stream_index))
               || read_keys.count(key_of(packet));
    });
}

// Where the entry stops reading so that it has read every packet that the piece keeps and
// no picture more: FFmpeg ends an entry at the first packet, of any stream, decoded at or
// after its out-point. Half a millisecond on each side of the out-point keeps the
// comparison clear of rounding. Nothing when the read shows no such place.
std::optional<qint64> bounded_stop_us(const BoundsCheck &c, const std::vector<ListedPacket> &read,
                                      bool read_from_landing)
{
    const qint64 den = c.den(c.video);
    const auto picture_of_piece = [&](const ListedPacket &packet) {
        return packet.stream_index == c.video && packet.pts
               && ticks(*packet.pts, den) >= ticks(c.w.first_shown, den);
    };
    std::vector<bool> kept(read.size(), false);
    std::optional<size_t> last;
    for (size_t j = 0; j < read.size(); ++j) {
        const ListedPacket &packet = read[j];
        if (packet.stream_index == c.video && packet.discarded)
            return std::nullopt;
        if (picture_of_piece(packet)) {
            const std::optional<bool> within = within_piece(c, packet);
            if (!within)
                return std::nullopt;
            kept[j] = *within;
        } else if (c.other(packet.stream_index)) {
            kept[j] = keeps_other(c.w, packet, c.den(packet.stream_index));
        }
        if (kept[j])
            last = j;
    }
    if (!last)
        return std::nullopt;
    std::optional<double> first_dts;
    double latest = -infinity;
    for (size_t j = 0; j <= *last; ++j) {
        if (picture_of_piece(read[j]) && !kept[j])
            return std::nullopt;
        if (read[j].dts) {
            latest = std::max(latest, *read[j].dts);
            first_dts = first_dts.value_or(*read[j].dts);
        }
    }
    if (!std::isfinite(latest))
        return std::nullopt;
    constexpr double margin_s = 0.0005;
    for (size_t j = *last + 1; j < read.size(); ++j) {
        const ListedPacket &packet = read[j];
        const bool stops = packet.dts && *packet.dts >= latest + 2 * margin_s;
        if (picture_of_piece(packet) && !stops)
            return std::nullopt;
        if (stops) {
            // The entry read packets before this read's seek landed, and packets may be
            // stored a while before those decoded with them (MP4 chunks, Matroska
            // clusters): the stop must lie well after the landing.
            if (!read_from_landing && (!first_dts || *packet.dts < *first_dts + 2.0))
                return std::nullopt;
            return microseconds((latest + *packet.dts) / 2);
        }
        if (packet.dts)
            latest = std::max(latest, *packet.dts);
    }
    return std::nullopt;
}

// The seek and stop of each entry, when the bounds reads (in direct_join_reads' order)
// show that every entry's own seek and stop let through exactly the pictures its piece
// keeps; nothing otherwise.
std::optional<std::vector<Bounds>>
bounded_entries(const DirectJoinInput &join, const std::vector<PieceWindow> &windows,
                const std::vector<ListedPacket> &packets,
                const std::vector<std::vector<ListedPacket>> &bounds, int video,
                const std::function<bool(int)> &mapped, const std::function<qint64(int)> &den_of)
{
    const InputLayout &layout = join.input.layout;
    std::map<qint64, double> decode_times;
    for (const ListedPacket &packet : packets)
        if (packet.stream_index == video && packet.pts && packet.dts)
            decode_times.emplace(microseconds(*packet.pts), *packet.dts);
    const auto other = [&](int index) {
        const InputStream *stream = layout.stream(index);
        return index != video && mapped(index) && stream && stream->type != u"attachment";
    };
    std::vector<Bounds> bounded;
    size_t next_read = 0;
    const auto next = [&]() -> const std::vector<ListedPacket> * {
        return next_read < bounds.size() ? &bounds[next_read++] : nullptr;
    };
    const std::vector<ReadsOfPiece> of_pieces = reads_of_pieces(join);
    for (size_t i = 0; i < windows.size(); ++i) {
        const PlannedPiece &piece = join.pieces[i];
        const BoundsReads &reads = of_pieces[i].bounds;
        const BoundsCheck check{windows[i], video, other, den_of, decode_times};
        Bounds entry;
        const std::vector<ListedPacket> *start_read = reads.start ? next() : nullptr;
        if (reads.start) {
            if (!start_read || !start_is_bounded(check, *start_read, packets))
                return std::nullopt;
            entry.inpoint_us = of_pieces[i].seek_us;
        }
        if (piece.end) {
            const bool from_landing = reads.same || reads.first_read_to;
            const std::vector<ListedPacket> *end_read = reads.same ? start_read : next();
            entry.outpoint_us =
                end_read ? bounded_stop_us(check, *end_read, from_landing) : std::nullopt;
            if (!entry.outpoint_us)
                return std::nullopt;
        }
        bounded.push_back(entry);
    }
    if (bounds.empty() || next_read != bounds.size())
        return std::nullopt;
    return bounded;
}

// The stream's clock in ticks per second, when its packets keep it on their way into the
// output's muxer; nothing otherwise.
std::optional<qint64> ticks_per_second(const InputStream &stream, const QString &lower)
{
    const std::optional<TimeBase> base = parse_time_base(stream.time_base);
    const std::optional<double> tick = output_seconds_per_tick(stream, lower);
    if (!base || !tick || base->numerator != 1
        || std::abs(*tick * double(base->denominator) - 1.0) > 1e-9)
        return std::nullopt;
    return base->denominator;
}

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

bool suits_direct_join(const InputLayout &layout, const StreamSelection &streams,
                       const QString &extension)
{
    const QString lower = extension.toLower();
    if (!is_mov_family(lower) && lower != u".mkv" && lower != u".webm")
        return false;
    int videos = 0;
    for (int index : streams.mapped) {
        const InputStream *stream = layout.stream(index);
        if (!stream)
            return false;
        if (stream->type == u"attachment")
            continue;
        if (stream->type == u"video")
            ++videos;
        if (!ticks_per_second(*stream, lower))
            return false;
    }
    return videos <= 1;
}

namespace {

// The reads of the pieces together, as direct_join_reads gives them; without the reads to
// the file's end with `open_ends` false.
DirectJoinReads gathered(const std::vector<ReadsOfPiece> &of_pieces,
                         const std::vector<PlannedPiece> &pieces, bool open_ends)
{
    DirectJoinReads reads;
    for (size_t i = 0; i < of_pieces.size(); ++i) {
        const ReadsOfPiece &of_piece = of_pieces[i];
        reads.timing.push_back(of_piece.timing.start);
        if (open_ends || pieces[i].end)
            reads.timing.push_back(of_piece.timing.end);
        const BoundsReads &bounds = of_piece.bounds;
        for (const auto &read : {bounds.start, bounds.end})
            if (read)
                reads.bounds.push_back(*read);
        if (bounds.first_read_to) {
            reads.first_read_bounds = true;
            reads.timing.front().to = std::max(*reads.timing.front().to, *bounds.first_read_to);
        }
    }
    std::sort(reads.timing.begin(), reads.timing.end(),
              [](const PacketRead &a, const PacketRead &b) {
                  return a.from.value_or(-infinity) < b.from.value_or(-infinity);
              });
    // One read from the file's start, the first: a read without a start does not seek.
    while (reads.timing.size() > 1 && !reads.timing[1].from) {
        reads.timing.front().to =
            reads.timing.front().to && reads.timing[1].to
                ? std::optional(std::max(*reads.timing.front().to, *reads.timing[1].to))
                : std::nullopt;
        reads.timing.erase(reads.timing.begin() + 1);
    }
    // Reads that must seek, each: without a start, none is made.
    if (std::any_of(reads.bounds.begin(), reads.bounds.end(),
                    [](const PacketRead &read) { return !read.from; })) {
        reads.bounds.clear();
        reads.first_read_bounds = false;
    }
    return reads;
}

} // namespace

PacketRead read_to_the_end(double start_time, double duration_s)
{
    return {read_start(start_time + duration_s - read_around_end_s, start_time), std::nullopt};
}

DirectJoinReads direct_join_reads(const DirectJoinInput &join)
{
    return gathered(reads_of_pieces(join), join.pieces, true);
}

DirectJoinReads early_direct_join_reads(const std::vector<CutStretch> &stretches)
{
    std::vector<PlannedPiece> pieces;
    std::vector<ReadsOfPiece> of_pieces;
    for (const CutStretch &stretch : stretches) {
        PlannedPiece &piece = pieces.emplace_back();
        piece.from_file_start = stretch.start <= 0;
        piece.end = stretch.end;
        piece.range_start = std::max(0.0, stretch.start);
        of_pieces.push_back(point_reads_of(piece, 0.0, std::nullopt));
    }
    return gathered(of_pieces, pieces, false);
}

std::optional<DirectJoin> plan_direct_join(const DirectJoinInput &join,
                                           const std::vector<ListedPacket> &listed,
                                           const std::vector<std::vector<ListedPacket>> &bounds)
{
    const InputLayout &layout = join.input.layout;
    const QString lower = extension(join.input_path).toLower();
    if (join.pieces.empty() || !suits_direct_join(layout, join.streams, lower))
        return std::nullopt;
    const double start_time = layout.start_time;
    const auto mapped = [&](int index) {
        return std::find(join.streams.mapped.begin(), join.streams.mapped.end(), index)
               != join.streams.mapped.end();
    };
    const int video = mapped(layout.first_video_index()) ? layout.first_video_index() : -1;
    const int sound = mapped(layout.played_sound_index()) ? layout.played_sound_index() : -1;
    const auto den_of = [&](int index) -> qint64 {
        const InputStream *stream = layout.stream(index);
        return stream ? ticks_per_second(*stream, lower).value_or(us_per_s) : us_per_s;
    };
    for (const ListedPacket &packet : listed)
        if (!packet.pts && mapped(packet.stream_index))
            return std::nullopt;
    const std::vector<ListedPacket> packets = with_decode_times(listed, video);
    // Pictures the container hides before its start (an MP4 edit list) must stay hidden
    // before a piece from the file's start, which the concat list does not do.
    if (join.pieces.front().from_file_start
        && std::any_of(packets.begin(), packets.end(), [video](const ListedPacket &packet) {
               return packet.stream_index == video && packet.discarded;
           }))
        return std::nullopt;

    // Each piece's pictures and played sound, as a cut of it keeps them.
    std::vector<PieceWindow> windows;
    for (const PlannedPiece &piece : join.pieces) {
        PieceWindow w = window_of(piece, start_time);
        const auto picture = [&w, den = den_of(video)](const ListedPacket &p) {
            return keeps_picture(w, p, den);
        };
        const auto other = [&w, den = den_of(sound)](const ListedPacket &p) {
            return keeps_other(w, p, den);
        };
        // The kept packets that end a piece may be shown past its end read.
        const PieceReads read = reads_of(w, piece, join.input);
        const PacketRead from_end_on{read.end.from, std::nullopt};
        if (video >= 0) {
            const auto begin = span_of(packets, video, read.start, picture);
            const auto end = span_of(packets, video, from_end_on, picture);
            if (!begin || !end)
                return std::nullopt;
            w.video = {w.from_start ? begin->first : w.keyframe_pts, end->second};
            // Sound and text run until the last picture kept stops being shown, which a
            // picture listed without its decode time may have hidden from the plan.
            if (std::isfinite(w.stop))
                w.stop = std::max(w.stop, end->second);
        }
        if (sound >= 0) {
            const auto begin = span_of(packets, sound, read.start, other);
            const auto end = span_of(packets, sound, from_end_on, other);
            if (!begin || !end)
                return std::nullopt;
            w.sound = {begin->first, end->second};
        }
        if (!w.video && !w.sound)
            return std::nullopt;
        windows.push_back(w);
    }

    // Where each piece goes: output time = input time + offset. The output begins with the
    // first piece's earliest packet of any stream, as a file cut from it would; each later
    // piece begins where the pictures and the played sound of the one before end,
    // whichever ends later, so that neither shows a gap or an overlap.
    const PieceWindow &first = windows.front();
    const PacketRead first_start = reads_of(first, join.pieces.front(), join.input).start;
    double earliest = first.video ? first.video->first : infinity;
    for (int index : join.streams.mapped)
        if (const InputStream *stream = layout.stream(index);
            index != video && stream->type != u"attachment")
            if (const auto span = span_of(packets, index, first_start,
                                          [&first, den = den_of(index)](const ListedPacket &p) {
                                              return keeps_other(first, p, den);
                                          }))
                earliest = std::min(earliest, span->first);
    std::vector<qint64> offset_us{-microseconds(earliest)};
    for (size_t i = 1; i < windows.size(); ++i) {
        std::optional<double> step;
        for (const auto member : {&PieceWindow::video, &PieceWindow::sound}) {
            const auto &before = windows[i - 1].*member;
            const auto &after = windows[i].*member;
            if (before && after)
                step = std::max(step.value_or(-infinity), before->second - after->first);
        }
        if (!step)
            return std::nullopt;
        offset_us.push_back(offset_us.back() + qint64(std::ceil(*step * double(us_per_s) - 1e-3)));
    }

    // Entries bounded by their own seeks and stops, when the reads show that every one is.
    const std::optional<std::vector<Bounds>> bounded =
        video >= 0 ? bounded_entries(join, windows, packets, bounds, video, mapped, den_of)
                   : std::nullopt;

    DirectJoin plan;
    // Chapters begin where each piece's first picture shows (its sound without pictures).
    std::vector<double> chapter_starts{0.0};
    for (size_t i = 1; i < windows.size(); ++i) {
        const auto &begins = windows[i].video ? windows[i].video : windows[i].sound;
        chapter_starts.push_back(begins->first + double(offset_us[i]) / us_per_s);
    }
    double end = -infinity;
    for (const auto &span : {windows.back().video, windows.back().sound})
        if (span)
            end = std::max(end, span->second);
    chapter_starts.push_back(end + double(offset_us.back()) / us_per_s);
    for (size_t i = 0; i + 1 < chapter_starts.size(); ++i) {
        const double length = chapter_starts[i + 1] - chapter_starts[i];
        if (!(length > 0))
            return std::nullopt;
        plan.chapter_lengths.push_back(length);
    }

    // The concat list: entry i is placed so that its packets lie on the list's clock at
    // their own time + i * period - the first entry's in-point, in a stretch that no other
    // entry reaches.
    const qint64 start_us = microseconds(start_time);
    const qint64 period_us =
        qint64(std::ceil(join.input.duration_s + 3 * window_margin_s)) * us_per_s;
    std::vector<std::optional<qint64>> seek_us;
    for (size_t i = 0; i < windows.size(); ++i)
        seek_us.push_back(bounded              ? (*bounded)[i].inpoint_us
                          : windows[i].inpoint ? std::optional(microseconds(*windows[i].inpoint))
                                               : std::nullopt);
    std::vector<qint64> inpoint_us;
    for (const std::optional<qint64> &seek : seek_us)
        inpoint_us.push_back(seek.value_or(start_us));
    const QString input = absolute_path(join.input_path);
    for (size_t i = 0; i < windows.size(); ++i) {
        ConcatEntry entry{input};
        entry.inpoint_us = seek_us[i];
        if (bounded)
            entry.outpoint_us = (*bounded)[i].outpoint_us;
        else if (join.pieces[i].end)
            entry.outpoint_us = microseconds(
                std::max(windows[i].stop, windows[i].last_dts.value_or(-infinity)) + read_on_s);
        if (i + 1 < windows.size())
            entry.duration_us = period_us + inpoint_us[i + 1] - inpoint_us[i];
        plan.entries.push_back(entry);
    }
    const auto shift_us = [&](size_t i) { return qint64(i) * period_us - inpoint_us.front(); };
    const qint64 window_base_us = start_us - inpoint_us.front() - microseconds(window_margin_s);

    int output = 0;
    for (int index : join.streams.mapped) {
        const InputStream &stream = *layout.stream(index);
        plan.stream_arguments << u"-map"_s << u"0:%1"_s.arg(index);
        const int o = output++;
        if (stream.type == u"attachment")
            continue;
        const qint64 den = *ticks_per_second(stream, lower);
        // Times as the filters see them: on the list's clock, in the stream's ticks.
        const auto on_list_clock = [&](double seconds, size_t i) {
            return ticks(seconds, den) + rescale(shift_us(i), den, us_per_s);
        };
        const auto window_from = [&](size_t i) {
            return rescale(window_base_us + qint64(i) * period_us, den, us_per_s);
        };
        QStringList keeps;
        // Steps at the start of each entry's stretch: (where, by how much).
        std::vector<std::pair<qint64, qint64>> steps;
        qint64 moved_before = 0;
        for (size_t i = 0; i < windows.size(); ++i) {
            const PieceWindow &w = windows[i];
            const qint64 from = window_from(i);
            const qint64 to = window_from(i + 1) - 1;
            QString keep;
            if (index == video) {
                keep = u"between(pts\\,%1\\,%2)"_s.arg(
                    number(w.from_start ? from : on_list_clock(w.first_shown, i)), number(to));
                if (w.last_dts)
                    keep += u"*lte(dts\\,%1)"_s.arg(number(on_list_clock(*w.last_dts, i)));
                else if (std::isfinite(w.stop))
                    keep += u"*lt(dts\\,%1)"_s.arg(number(on_list_clock(w.stop, i)));
            } else {
                keep = u"between(pts\\,%1\\,%2)"_s.arg(
                    number(w.from_start ? from : on_list_clock(w.origin, i)), number(to));
                if (!w.from_start)
                    keep +=
                        u"*gte(pts+duration\\,%1)"_s.arg(number(on_list_clock(w.first_shown, i)));
                if (std::isfinite(w.stop))
                    keep += u"*lt(pts\\,%1)"_s.arg(number(on_list_clock(w.stop, i)));
            }
            keeps.append(keep);
            // From the list's clock to the output's, the same for every stream of a piece:
            // a step at the start of each entry's stretch.
            const qint64 moved =
                rescale(offset_us[i], den, us_per_s) - rescale(shift_us(i), den, us_per_s);
            steps.emplace_back(from, moved - moved_before);
            moved_before = moved;
        }
        // The time of the packet's own, moved; a packet without one keeps none.
        const auto moved_time = [&steps](const QString &time) {
            QString moved = time + u"+(%1)"_s.arg(number(steps.front().second));
            for (size_t i = 1; i < steps.size(); ++i)
                moved += u"+gte(%1\\,%2)*(%3)"_s.arg(time, number(steps[i].first),
                                                     number(steps[i].second));
            return u"if(eq(%1\\,NOPTS)\\,NOPTS\\,%2)"_s.arg(time, moved);
        };
        // The pictures of bounded entries are all kept: only their times change.
        const QString moves =
            u"setts=pts=%1:dts=%2"_s.arg(moved_time(u"PTS"_s), moved_time(u"DTS"_s));
        plan.stream_arguments << u"-bsf:%1"_s.arg(o)
                              << (index == video && bounded
                                      ? moves
                                      : u"noise=drop=not(%1),"_s.arg(keeps.join(u'+')) + moves);
    }
    if (is_mov_family(lower) && video >= 0)
        plan.stream_arguments << u"-video_track_timescale"_s
                              << number(*ticks_per_second(*layout.stream(video), lower));
    plan.stream_arguments << moved_timecode_arguments(layout, join.pieces.front(), lower);
    return plan;
}

} // namespace trimora
