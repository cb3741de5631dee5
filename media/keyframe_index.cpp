#include "media/keyframe_index.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "media/job_context.h"
#include "media/probe_error.h"
#include "media/probes.h"
#include "media/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <span>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// How far before a cut point the first read starts, and how far after it it goes: a
// keyframe shown at or before the point is decoded before it too, and reordering never
// holds a picture back this long.
constexpr double first_window_s = 12.0;
constexpr double read_past_point_s = 2.0;
constexpr double end_window_s = 3.0;

// A packet listing is read whole: room for the windows of hundreds of cut points, or for
// a few keyframes' bytes as hex (a 4K keyframe prints as several megabytes).
constexpr qsizetype listing_part_bytes = 32 * 1024 * 1024;
// Keyframes whose bytes the first run lists; later runs list as many as the bytes per
// keyframe seen so far let fit in data_read_target_bytes, at most most_keyframes_per_data_read.
constexpr size_t keyframes_per_data_read = 4;
constexpr size_t most_keyframes_per_data_read = 256;
constexpr qsizetype data_read_target_bytes = listing_part_bytes / 4;

std::optional<double> read_time(const QJsonObject &packet, const QString &key)
{
    const QJsonValue value = packet.value(key);
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    const double seconds = value.toString().toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// One FFprobe run over the video packets of the given read interval ("" for all), with
// their bytes when asked. With `overflowed`, a listing too long to be kept whole is
// no error: it is set, and nothing is returned. `listed_bytes` gets the listing's size.
std::vector<ProbedPacket> list_packets(const QString &video_path, const QString &interval,
                                       const Tools &tools, bool with_data = false,
                                       bool *overflowed = nullptr,
                                       qsizetype *listed_bytes = nullptr)
{
    QStringList cmd{tools.path(u"ffprobe"_s),
                    u"-v"_s,
                    u"error"_s,
                    u"-select_streams"_s,
                    u"v:0"_s,
                    u"-show_entries"_s,
                    with_data ? u"packet=pts_time,dts_time,flags,data"_s
                              : u"packet=pts_time,dts_time,flags"_s,
                    u"-of"_s,
                    u"json=compact=1"_s};
    if (with_data)
        cmd << u"-show_data"_s;
    cmd << picture_time_options(video_path);
    if (!interval.isEmpty())
        cmd << u"-read_intervals"_s << interval;
    cmd << absolute_path(video_path);
    RunOptions options = probe_options();
    options.output_part_bytes = listing_part_bytes;
    const ToolRun run = run_tool(cmd, tools, options);
    if (!run.succeeded())
        throw ProbeError(u"Could not read the keyframes of the video:\n"_s
                         + ffprobe_failure_text(cmd, run));
    const QByteArray listing = run.standard_output.toUtf8();
    if (listed_bytes)
        *listed_bytes = listing.size();
    auto packets = parse_packet_listing(listing);
    if (!packets && overflowed && listing.size() >= listing_part_bytes) {
        *overflowed = true;
        return {};
    }
    if (!packets)
        throw ProbeError(u"Could not read the keyframes of the video: FFprobe printed no "
                         "packet list."_s);
    return *packets;
}

} // namespace

std::optional<Keyframe> KeyframeIndex::at_or_before(double seconds) const
{
    const auto after = std::upper_bound(keyframes.begin(), keyframes.end(), seconds,
                                        [](double t, const Keyframe &k) { return t < k.pts; });
    if (after == keyframes.begin())
        return std::nullopt;
    return *std::prev(after);
}

void KeyframeIndex::add(const std::vector<Keyframe> &more)
{
    keyframes.insert(keyframes.end(), more.begin(), more.end());
    std::sort(keyframes.begin(), keyframes.end(),
              [](const Keyframe &a, const Keyframe &b) { return a.pts < b.pts; });
    keyframes.erase(std::unique(keyframes.begin(), keyframes.end()), keyframes.end());
}

std::optional<std::vector<ProbedPacket>> parse_packet_listing(const QByteArray &ffprobe_json)
{
    const QJsonDocument document = QJsonDocument::fromJson(ffprobe_json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue listing = document.object().value(u"packets"_s);
    // FFprobe leaves the member out when the read found no packet.
    if (listing.isUndefined())
        return std::vector<ProbedPacket>{};
    if (!listing.isArray())
        return std::nullopt;
    std::vector<ProbedPacket> packets;
    for (const QJsonValue &entry : listing.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject packet = entry.toObject();
        const QString flags = packet.value(u"flags"_s).toString();
        packets.push_back({read_time(packet, u"pts_time"_s), read_time(packet, u"dts_time"_s),
                           flags.contains(u'K'), flags.contains(u'D'),
                           parse_hex_dump(packet.value(u"data"_s).toString())});
    }
    return packets;
}

QByteArray parse_hex_dump(const QString &dump)
{
    // Each line: an 8-digit offset, ": ", 16 bytes as hex in pairs of bytes padded to 41
    // columns, then the same bytes as text.
    constexpr qsizetype offset_width = 10;
    constexpr qsizetype hex_width = 40;
    const auto nibble = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    QByteArray bytes;
    bytes.reserve(dump.size() / 4);
    const QStringView text(dump);
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;
        if (line.size() < offset_width || line[8] != u':' || line[9] != u' ')
            return {};
        qint64 offset = 0;
        for (qsizetype i = 0; i < 8; ++i) {
            const int digit = nibble(line[i]);
            if (digit < 0)
                return {};
            offset = offset * 16 + digit;
        }
        if (offset != bytes.size())
            return {};
        int pending = -1;
        qsizetype digits = 0;
        const qsizetype hex_end = std::min(line.size(), offset_width + hex_width);
        for (qsizetype i = offset_width; i < hex_end; ++i) {
            if (line[i] == u' ')
                continue;
            const int digit = nibble(line[i]);
            if (digit < 0)
                return {};
            ++digits;
            if (pending < 0) {
                pending = digit;
            } else {
                bytes.append(char(pending * 16 + digit));
                pending = -1;
            }
        }
        if (digits == 0 || pending >= 0)
            return {};
    }
    return bytes;
}

namespace {

// The NAL units of one packet, each from its header byte on: stored with 4-byte lengths
// or with start codes. Nothing when the bytes are neither.
std::optional<std::vector<QByteArrayView>> nal_units(const QByteArray &packet)
{
    // Lengths first: a 4-byte length can begin like a start code, but start-coded units
    // almost never chain up to exactly the packet's size.
    std::vector<QByteArrayView> units;
    for (qsizetype at = 0; at < packet.size();) {
        const quint32 length =
            packet.size() - at >= 5 ? qFromBigEndian<quint32>(packet.constData() + at) : 0;
        if (length == 0 || length > quint32(packet.size() - at - 4)) {
            units.clear();
            break;
        }
        units.push_back(QByteArrayView(packet).sliced(at + 4, qsizetype(length)));
        at += 4 + qsizetype(length);
    }
    if (!units.empty())
        return units;
    const QByteArray start_code = QByteArrayLiteral("\0\0\1");
    if (!packet.startsWith(start_code) && !packet.startsWith(QByteArrayLiteral("\0\0\0\1")))
        return std::nullopt;
    for (qsizetype at = packet.indexOf(start_code); at >= 0;) {
        const qsizetype next = packet.indexOf(start_code, at + 3);
        const qsizetype end = next < 0 ? packet.size() : next;
        if (at + 3 < end)
            units.push_back(QByteArrayView(packet).sliced(at + 3, end - at - 3));
        at = next;
    }
    return units;
}

int unit_type(QByteArrayView unit, const QString &codec)
{
    const auto byte = static_cast<unsigned char>(unit.front());
    return codec == u"hevc" ? (byte >> 1) & 0x3f : byte & 0x1f;
}

// The payload of a NAL unit without the bytes that keep it from looking like a start
// code (00 00 03 is 00 00); `header` bytes of the unit's header skipped.
QByteArray unit_payload(QByteArrayView unit, qsizetype header)
{
    QByteArray payload;
    payload.reserve(unit.size());
    int zeros = 0;
    for (qsizetype i = header; i < unit.size(); ++i) {
        const char byte = unit[i];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.append(byte);
    }
    return payload;
}

// Reads bits from the front, most significant first; a read past the end fails.
class BitReader {
public:
    explicit BitReader(QByteArrayView bytes)
        : bytes(bytes)
    {
    }
    std::optional<unsigned> bit()
    {
        if (position >= bytes.size() * 8)
            return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[position / 8]);
        const unsigned value = (byte >> (7 - position % 8)) & 1u;
        ++position;
        return value;
    }
    // An unsigned Exp-Golomb number, ue(v); nothing beyond 32 bits.
    std::optional<quint32> unsigned_golomb()
    {
        int zeros = 0;
        for (;;) {
            const std::optional<unsigned> b = bit();
            if (!b)
                return std::nullopt;
            if (*b)
                break;
            if (++zeros > 31)
                return std::nullopt;
        }
        quint64 value = 0;
        for (int i = 0; i < zeros; ++i) {
            const std::optional<unsigned> b = bit();
            if (!b)
                return std::nullopt;
            value = value << 1 | *b;
        }
        return quint32((quint64(1) << zeros) - 1 + value);
    }

private:
    QByteArrayView bytes;
    qsizetype position = 0;
};

// The recovery_frame_cnt of the first recovery point message (payload type 6) in an
// H.264 SEI unit; nothing without one or when the unit cannot be read that far.
std::optional<quint32> h264_recovery_frames(QByteArrayView sei_unit)
{
    const QByteArray payload = unit_payload(sei_unit, 1);
    qsizetype at = 0;
    // Each message: its type and size, each a run of 0xFF bytes adding 255 and a last
    // byte; then that many bytes. The unit ends with a stop bit (0x80).
    const auto number = [&]() -> std::optional<qint64> {
        qint64 value = 0;
        while (at < payload.size()) {
            const auto byte = static_cast<unsigned char>(payload[at++]);
            value += byte;
            if (byte != 0xFF)
                return value;
        }
        return std::nullopt;
    };
    while (at < payload.size() && !(at == payload.size() - 1 && payload[at] == '\x80')) {
        const std::optional<qint64> type = number();
        const std::optional<qint64> size = type ? number() : std::nullopt;
        if (!size || *size > payload.size() - at)
            return std::nullopt;
        if (*type == 6)
            return BitReader(QByteArrayView(payload).sliced(at, *size)).unsigned_golomb();
        at += *size;
    }
    return std::nullopt;
}

// Whether the first slice of an H.264 picture is an I or SI slice (slice_type 2, 4, 7 or
// 9); nothing when its header cannot be read.
std::optional<bool> h264_intra_slice(QByteArrayView slice_unit)
{
    // The header's first numbers: first_mb_in_slice, then slice_type.
    const QByteArray payload =
        unit_payload(slice_unit.first(std::min<qsizetype>(slice_unit.size(), 16)), 1);
    BitReader reader(payload);
    if (!reader.unsigned_golomb())
        return std::nullopt;
    const std::optional<quint32> slice_type = reader.unsigned_golomb();
    if (!slice_type || *slice_type > 9)
        return std::nullopt;
    return *slice_type % 5 == 2 || *slice_type % 5 == 4;
}

KeyframeKind h264_keyframe_kind(const std::vector<QByteArrayView> &units)
{
    constexpr int slice = 1, partition_a = 2, idr = 5, sei = 6;
    std::optional<QByteArrayView> first_slice;
    bool refreshed_later = false;
    for (const QByteArrayView unit : units) {
        const int type = unit_type(unit, u"h264"_s);
        if (type == idr)
            return KeyframeKind::starts_clean;
        if (type == sei) {
            const std::optional<quint32> frames = h264_recovery_frames(unit);
            refreshed_later = refreshed_later || (frames && *frames > 0);
        }
        if ((type == slice || type == partition_a) && !first_slice)
            first_slice = unit;
    }
    // Slices of a picture that is no IDR (1 to 4) and no IDR slice (5).
    const bool depends = std::any_of(units.begin(), units.end(), [](QByteArrayView unit) {
        const int type = unit_type(unit, u"h264"_s);
        return type >= 1 && type <= 4;
    });
    if (!depends)
        return KeyframeKind::starts_clean;
    if (refreshed_later)
        return KeyframeKind::gradual_refresh;
    if (first_slice && h264_intra_slice(*first_slice) == false)
        return KeyframeKind::gradual_refresh;
    return KeyframeKind::open_gop;
}

KeyframeKind hevc_keyframe_kind(const std::vector<QByteArrayView> &units)
{
    std::vector<int> types;
    for (const QByteArrayView unit : units)
        types.push_back(unit_type(unit, u"hevc"_s));
    const auto has = [&](int low, int high) {
        return std::any_of(types.begin(), types.end(),
                           [&](int type) { return type >= low && type <= high; });
    };
    // BLA (16 to 18) and IDR (19, 20) pictures start afresh; a CRA picture (21) decodes on
    // its own, the pictures led by it do not; other pictures (0 to 9) need those before.
    if (has(16, 20))
        return KeyframeKind::starts_clean;
    if (has(21, 21))
        return KeyframeKind::open_gop;
    if (has(0, 9))
        return KeyframeKind::gradual_refresh;
    return KeyframeKind::starts_clean;
}

} // namespace

std::optional<std::vector<int>> nal_unit_types(const QByteArray &packet, const QString &codec)
{
    const std::optional<std::vector<QByteArrayView>> units = nal_units(packet);
    if (!units)
        return std::nullopt;
    std::vector<int> types;
    for (const QByteArrayView unit : *units)
        types.push_back(unit_type(unit, codec));
    return types;
}

KeyframeKind keyframe_kind(const QByteArray &keyframe_packet, const QString &codec)
{
    if (codec != u"h264" && codec != u"hevc")
        return KeyframeKind::starts_clean;
    const std::optional<std::vector<QByteArrayView>> units = nal_units(keyframe_packet);
    if (!units)
        return KeyframeKind::starts_clean;
    return codec == u"h264" ? h264_keyframe_kind(*units) : hevc_keyframe_kind(*units);
}

std::vector<Keyframe> keyframes_of(const std::vector<ProbedPacket> &packets, double start_time)
{
    std::vector<Keyframe> keyframes;
    for (const ProbedPacket &packet : packets) {
        if (!packet.keyframe || packet.discarded)
            continue;
        const std::optional<double> pts = packet.pts ? packet.pts : packet.dts;
        if (!pts)
            continue;
        const double dts = packet.dts.value_or(*pts);
        keyframes.push_back({*pts - start_time, std::min(dts, *pts) - start_time});
    }
    return keyframes;
}

std::optional<PieceEnd> piece_end_of(const std::vector<ProbedPacket> &packets, double end,
                                     double start_time)
{
    std::optional<double> last;
    for (const ProbedPacket &packet : packets) {
        const std::optional<double> pts = packet.pts ? packet.pts : packet.dts;
        if (!pts || packet.discarded || *pts - start_time >= end)
            continue;
        const double dts = packet.dts.value_or(*pts) - start_time;
        if (!last || dts > *last)
            last = dts;
    }
    if (!last)
        return std::nullopt;
    // Pictures decoded up to the last one needed are kept, and some of them may be shown
    // after the end; the piece shows pictures until the next one in showing order.
    std::optional<double> last_kept_pts;
    for (const ProbedPacket &packet : packets) {
        const std::optional<double> pts = packet.pts ? packet.pts : packet.dts;
        if (pts && !packet.discarded && packet.dts.value_or(*pts) - start_time <= *last
            && (!last_kept_pts || *pts - start_time > *last_kept_pts))
            last_kept_pts = *pts - start_time;
    }
    std::optional<double> next_pts;
    for (const ProbedPacket &packet : packets) {
        const std::optional<double> pts = packet.pts ? packet.pts : packet.dts;
        if (pts && *pts - start_time > *last_kept_pts
            && (!next_pts || *pts - start_time < *next_pts))
            next_pts = *pts - start_time;
    }
    return PieceEnd{*last, next_pts};
}

std::optional<double> largest_keyframe_gap(const std::vector<ProbedPacket> &packets)
{
    std::vector<double> times;
    double last_shown = -INFINITY;
    for (const ProbedPacket &packet : packets) {
        const std::optional<double> pts = packet.pts ? packet.pts : packet.dts;
        if (!pts || packet.discarded)
            continue;
        last_shown = std::max(last_shown, *pts);
        if (packet.keyframe)
            times.push_back(*pts);
    }
    if (times.empty())
        return std::nullopt;
    std::sort(times.begin(), times.end());
    double gap = last_shown - times.back();
    for (size_t i = 1; i < times.size(); ++i)
        gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

std::optional<std::vector<std::vector<ProbedPacket>>>
split_read_listing(const std::vector<ProbedPacket> &packets,
                   const std::vector<qint64> &read_ends_us)
{
    constexpr size_t guessed_packets = 4;
    constexpr double guessed_lead_s = 0.5;
    if (read_ends_us.empty())
        return std::nullopt;
    std::vector<std::vector<ProbedPacket>> reads(1);
    std::optional<double> last_dts;
    std::optional<double> first_dts; // of the read the packets go to
    for (const ProbedPacket &packet : packets) {
        // FFprobe ends a read before the first packet whose time (its pts, else its dts)
        // reaches the read's end; the time is compared in whole microseconds.
        const std::optional<double> time = packet.pts ? packet.pts : packet.dts;
        const bool past_end = time && std::llround(*time * 1e6) >= read_ends_us[reads.size() - 1];
        // Within one read, decode times never go back; the next read's seek lands on or
        // before the pictures the read before showed, or past its end. Right after a seek
        // into an MPEG program stream, though, FFmpeg guesses the times of the pictures
        // before the first one stored with a time, equal to it or a picture or two ahead:
        // among a read's first few packets, a decode time a moment behind, and not
        // before the read's first, is still that read's. A read of seconds came before
        // the next read's seek.
        const bool guessed_ahead = reads.back().size() < guessed_packets && last_dts && packet.dts
                                   && first_dts && *packet.dts >= *first_dts
                                   && *last_dts - *packet.dts < guessed_lead_s;
        const bool went_back = packet.dts && last_dts && *packet.dts < *last_dts && !guessed_ahead;
        if (past_end || went_back) {
            if (reads.back().empty() || reads.size() == read_ends_us.size())
                return std::nullopt;
            reads.emplace_back();
            first_dts.reset();
            if (time && std::llround(*time * 1e6) >= read_ends_us[reads.size() - 1])
                return std::nullopt;
        }
        reads.back().push_back(packet);
        if (packet.dts) {
            last_dts = packet.dts;
            if (!first_dts)
                first_dts = packet.dts;
        }
    }
    if (reads.size() != read_ends_us.size() || reads.back().empty())
        return std::nullopt;
    return reads;
}

namespace {

// A stretch of the input to list the video packets of, in seconds from its start; a read
// from at or before 0 begins at the file's start.
struct Read {
    double from = 0;
    double to = 0;
    bool from_start() const { return from <= 0; }
};

// Joins the stretches that overlap, in order of their starts.
std::vector<Read> merged_reads(std::vector<Read> reads)
{
    std::sort(reads.begin(), reads.end(),
              [](const Read &a, const Read &b) { return a.from < b.from; });
    std::vector<Read> merged;
    for (const Read &read : reads) {
        if (!merged.empty() && read.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, read.to);
        else
            merged.push_back(read);
    }
    return merged;
}

// The packets of one read, for finding where pieces end without going over all of them
// for each end: a read over many ends can hold the packets of the whole file.
class PacketsByDecodeTime {
public:
    PacketsByDecodeTime(const std::vector<ProbedPacket> &packets, double start_time)
        : packets(packets)
        , start_time(start_time)
    {
        for (const ProbedPacket &packet : packets) {
            const std::optional<double> time = packet.dts ? packet.dts : packet.pts;
            if (!time || (!times.empty() && *time < times.back())) {
                times.clear();
                in_order = false;
                break;
            }
            times.push_back(*time - start_time);
        }
    }

    // piece_end_of over all the packets. Where decode times run in order, only those
    // decoded within a slack of the end are looked at: pictures decoded further away are
    // neither the last shown before the end nor the next one after it, since no picture
    // is held back that long. Where the stretch tells less than all the packets could,
    // all of them are looked at.
    std::optional<PieceEnd> piece_end(double end) const
    {
        if (!in_order)
            return piece_end_of(packets, end, start_time);
        constexpr double slack_s = first_window_s + end_window_s;
        const auto from = std::lower_bound(times.begin(), times.end(), end - slack_s);
        const double beyond = end + read_past_point_s + slack_s;
        const auto to = std::lower_bound(from, times.end(), beyond);
        const std::vector<ProbedPacket> near(packets.begin() + (from - times.begin()),
                                             packets.begin() + (to - times.begin()));
        const std::optional<PieceEnd> found = piece_end_of(near, end, start_time);
        // Pictures decoded past the stretch are shown at or after `beyond`.
        if (!found || (to != times.end() && (!found->shown_until || *found->shown_until >= beyond)))
            return piece_end_of(packets, end, start_time);
        return found;
    }

private:
    const std::vector<ProbedPacket> &packets;
    double start_time;
    std::vector<double> times;
    bool in_order = true;
};

// The packets of each read (disjoint, in order): one FFprobe run for all of them, or one
// run per read when that listing cannot be split with certainty.
std::vector<std::vector<ProbedPacket>> list_packets_of_reads(const QString &video_path,
                                                             const std::vector<Read> &reads,
                                                             double start_time, const Tools &tools)
{
    // Microseconds, as FFprobe reads them; the times are in the stream's own clock, not
    // from the input's start.
    const auto interval = [&](const Read &read) -> QString {
        return (read.from_start() ? QString() : format_fixed(read.from + start_time, 6)) + u"%"_s
               + format_fixed(read.to + start_time, 6);
    };
    QStringList intervals;
    std::vector<qint64> ends_us;
    for (const Read &read : reads) {
        intervals.append(interval(read));
        ends_us.push_back(std::llround(format_fixed(read.to + start_time, 6).toDouble() * 1e6));
    }
    if (reads.size() > 1) {
        if (auto split =
                split_read_listing(list_packets(video_path, intervals.join(u','), tools), ends_us))
            return *std::move(split);
    }
    std::vector<std::vector<ProbedPacket>> listed;
    for (const QString &one : std::as_const(intervals))
        listed.push_back(list_packets(video_path, one, tools));
    return listed;
}

} // namespace

KeyframeIndex read_keyframe_index(const QString &video_path, const std::vector<double> &points,
                                  double start_time, const Tools &tools,
                                  const std::vector<double> &ends)
{
    KeyframeIndex index;
    std::vector<double> open = points;
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    // Piece ends are read with the first window: a piece's copy stops within a few
    // pictures of its end.
    std::vector<double> open_ends = ends;
    std::sort(open_ends.begin(), open_ends.end());

    for (double window = first_window_s; !open.empty() || !open_ends.empty(); window *= 5) {
        std::vector<Read> wanted;
        for (double point : open)
            wanted.push_back({point - window, point + read_past_point_s});
        for (double end : open_ends)
            wanted.push_back({std::max(0.0, end - end_window_s), end + read_past_point_s});
        const std::vector<Read> reads = merged_reads(wanted);
        const std::vector<std::vector<ProbedPacket>> listed =
            list_packets_of_reads(video_path, reads, start_time, tools);

        // Added to the index all at once after the reads, which keeps it sorted.
        std::vector<Keyframe> found_in_all;
        std::vector<double> settled;
        for (size_t r = 0; r < reads.size(); ++r) {
            const auto &[from, to] = reads[r];
            const std::vector<ProbedPacket> &packets = listed[r];
            const std::vector<Keyframe> found = keyframes_of(packets, start_time);
            found_in_all.insert(found_in_all.end(), found.begin(), found.end());
            // Only a keyframe that is the file's very first packet lets a piece be copied
            // from the file's start; pictures hidden before it (an MP4 edit list) must not
            // come along with a piece that begins later.
            if (reads[r].from_start() && !packets.empty() && packets.front().keyframe
                && !packets.front().discarded) {
                const std::vector<Keyframe> first = keyframes_of({packets.front()}, start_time);
                if (!first.empty())
                    index.first_in_file = first.front();
            }
            // A read is contiguous from where it lands, so a keyframe it found at or before a
            // point is the last one there. A read from the start that found none proves
            // that there is none.
            // The points within the read, `open` being sorted.
            for (auto at = std::lower_bound(open.begin(), open.end(), from);
                 at != open.end() && *at <= to; ++at) {
                const double point = *at;
                const bool found_before = std::any_of(
                    found.begin(), found.end(), [&](const Keyframe &k) { return k.pts <= point; });
                if (found_before || reads[r].from_start())
                    settled.push_back(point);
            }
            const PacketsByDecodeTime near(packets, start_time);
            for (auto at = std::lower_bound(open_ends.begin(), open_ends.end(), from);
                 at != open_ends.end() && *at <= to; ++at)
                if (const double end = *at; !index.piece_ends.count(end))
                    if (const std::optional<PieceEnd> piece_end = near.piece_end(end))
                        index.piece_ends[end] = *piece_end;
        }
        index.add(found_in_all);
        // Settled points come in the reads' order, which is the points' order.
        std::sort(settled.begin(), settled.end());
        std::erase_if(open, [&](double point) {
            return std::binary_search(settled.begin(), settled.end(), point);
        });
        open_ends.clear();
    }
    return index;
}

void read_piece_ends(KeyframeIndex &index, const QString &video_path,
                     const std::vector<double> &ends, double start_time, const Tools &tools)
{
    std::vector<double> unknown;
    for (double end : ends)
        if (!index.piece_ends.count(end))
            unknown.push_back(end);
    if (unknown.empty())
        return;
    const KeyframeIndex more = read_keyframe_index(video_path, {}, start_time, tools, unknown);
    index.piece_ends.insert(more.piece_ends.begin(), more.piece_ends.end());
}

namespace {

// How many keyframes a run lists when each prints that many bytes.
size_t keyframes_per_run(qsizetype bytes_per_keyframe)
{
    return std::clamp<size_t>(
        size_t(data_read_target_bytes / std::max<qsizetype>(1, bytes_per_keyframe)), 1,
        most_keyframes_per_data_read);
}

// The read interval of the first few packets from where a seek to the time (seconds on
// the file's own clock) lands: room for a keyframe that a seek lands a little early of.
QString first_packets_at(double seconds)
{
    return format_fixed(seconds, 6) + u"%+#4"_s;
}

// Each keyframe's packet among those listed: the first listed keyframe packet within a
// millisecond of its time; none where there is no such packet.
std::vector<const ProbedPacket *> keyframe_packets(const std::vector<ProbedPacket> &packets,
                                                   std::span<const Keyframe> keyframes,
                                                   double start_time)
{
    // Packets by time, so that each keyframe is found without going over them all.
    std::vector<const ProbedPacket *> by_time;
    for (const ProbedPacket &packet : packets)
        if (packet.keyframe && (packet.pts || packet.dts))
            by_time.push_back(&packet);
    const auto time_of = [](const ProbedPacket *packet) {
        return packet->pts ? *packet->pts : *packet->dts;
    };
    std::stable_sort(
        by_time.begin(), by_time.end(),
        [&](const ProbedPacket *a, const ProbedPacket *b) { return time_of(a) < time_of(b); });
    std::vector<const ProbedPacket *> matches;
    for (const Keyframe &keyframe : keyframes) {
        const double wanted = start_time + keyframe.pts;
        const ProbedPacket *match = nullptr;
        for (auto at = std::lower_bound(
                 by_time.begin(), by_time.end(), wanted - 0.002,
                 [&](const ProbedPacket *packet, double t) { return time_of(packet) < t; });
             at != by_time.end() && time_of(*at) < wanted + 0.002; ++at)
            if (std::abs(time_of(*at) - start_time - keyframe.pts) < 0.001
                && (!match || *at < match))
                match = *at;
        matches.push_back(match);
    }
    return matches;
}

// Kinds in the keyframes' order, and what the last run printed per keyframe.
struct KindsRead {
    std::vector<std::optional<KeyframeKind>> kinds;
    qsizetype bytes_per_keyframe = 0;
};

// The kinds of keyframes read some at a time, `group_size` in the first run, as many in
// each later one as the bytes per keyframe seen so far let fit in data_read_target_bytes.
KindsRead read_kinds_in_turn(const QString &video_path, const QString &codec,
                             std::span<const Keyframe> keyframes, size_t group_size,
                             double start_time, const Tools &tools)
{
    KindsRead read;
    std::vector<std::optional<KeyframeKind>> &kinds = read.kinds;
    kinds.reserve(keyframes.size());
    for (size_t first = 0; first < keyframes.size();) {
        const auto group = keyframes.subspan(first, std::min(group_size, keyframes.size() - first));
        // Seeking to a keyframe's own time lands on it in every container; a few packets
        // on leave room for one that lands a little early. A keyframe is known by its
        // time, so the packets need not be told apart by read.
        QStringList intervals;
        for (const Keyframe &keyframe : group)
            intervals.append(first_packets_at(keyframe.pts + start_time));
        bool overflowed = false;
        qsizetype listed_bytes = 0;
        std::vector<ProbedPacket> packets =
            list_packets(video_path, intervals.join(u','), tools, true,
                         group.size() > 1 ? &overflowed : nullptr, &listed_bytes);
        if (overflowed) {
            // Fewer at a time; a single keyframe's listing that does not fit is an error.
            group_size = std::max<size_t>(1, group.size() / 4);
            continue;
        }
        for (const ProbedPacket *match : keyframe_packets(packets, group, start_time))
            kinds.push_back(match ? keyframe_kind(match->data, codec)
                                  : std::optional<KeyframeKind>());
        first += group.size();
        read.bytes_per_keyframe = listed_bytes / qsizetype(group.size());
        group_size = keyframes_per_run(read.bytes_per_keyframe);
    }
    return read;
}

} // namespace

std::vector<ProbedPacket> read_packets_at(const QString &video_path,
                                          const std::vector<double> &points, const Tools &tools)
{
    // Shared evenly among the runs side by side, a few keyframes each, as the keyframes'
    // first round is; one run with twice as many where there are few cores. Keyframes
    // past those are read where they are needed.
    const size_t side_by_side = size_t(runs_per_read(usable_cores()));
    const size_t most_per_run =
        side_by_side > 1 ? keyframes_per_data_read : 2 * keyframes_per_data_read;
    const size_t read = std::min(points.size(), most_per_run * side_by_side);
    const size_t per_run = std::max<size_t>(1, (read + side_by_side - 1) / side_by_side);
    std::vector<QStringList> runs;
    for (size_t i = 0; i < read; ++i) {
        if (i % per_run == 0)
            runs.emplace_back();
        runs.back().append(first_packets_at(points[i]));
    }
    const std::vector<std::vector<ProbedPacket>> listed =
        tools.context().map_in_parallel(runs, int(side_by_side), [&](const QStringList &run) {
            bool overflowed = false;
            return list_packets(video_path, run.join(u','), tools, true, &overflowed);
        });
    std::vector<ProbedPacket> packets;
    for (const std::vector<ProbedPacket> &run : listed)
        packets.insert(packets.end(), run.begin(), run.end());
    return packets;
}

std::vector<std::optional<KeyframeKind>>
read_keyframe_kinds(const QString &video_path, const QString &codec,
                    const std::vector<Keyframe> &keyframes, double start_time, const Tools &tools,
                    const std::vector<ProbedPacket> &read_before)
{
    if (codec != u"h264" && codec != u"hevc")
        return std::vector<std::optional<KeyframeKind>>(keyframes.size(),
                                                        KeyframeKind::starts_clean);
    if (!read_before.empty()) {
        // The keyframes found among the packets read before are told from those; the
        // others are read.
        const std::vector<const ProbedPacket *> found =
            keyframe_packets(read_before, keyframes, start_time);
        std::vector<Keyframe> unread;
        for (size_t i = 0; i < keyframes.size(); ++i)
            if (!found[i])
                unread.push_back(keyframes[i]);
        const std::vector<std::optional<KeyframeKind>> read =
            unread.empty() ? std::vector<std::optional<KeyframeKind>>()
                           : read_keyframe_kinds(video_path, codec, unread, start_time, tools);
        std::vector<std::optional<KeyframeKind>> kinds;
        size_t next_read = 0;
        for (size_t i = 0; i < keyframes.size(); ++i)
            kinds.push_back(found[i] ? keyframe_kind(found[i]->data, codec) : read[next_read++]);
        return kinds;
    }
    // The first keyframes go a few to a run, shared evenly among runs side by side: how
    // many bytes a keyframe prints is not known before one is read (a 4K keyframe prints
    // as several megabytes). The rest follow in runs as large as those bytes let them be.
    // Runs of keyframes_per_data_read keyframes each, side by side where there are cores.
    const size_t first_reads = size_t(runs_per_read(usable_cores()));
    const size_t first_round = std::min(keyframes.size(), keyframes_per_data_read * first_reads);
    const size_t per_first_run = (first_round + first_reads - 1) / first_reads;
    std::vector<std::span<const Keyframe>> groups;
    for (size_t first = 0; first < first_round; first += per_first_run)
        groups.push_back(
            std::span(keyframes).subspan(first, std::min(per_first_run, first_round - first)));
    const std::vector<KindsRead> read =
        tools.context().map_in_parallel(groups, int(first_reads), [&](const auto &group) {
            return read_kinds_in_turn(video_path, codec, group, keyframes_per_data_read, start_time,
                                      tools);
        });
    std::vector<std::optional<KeyframeKind>> kinds;
    kinds.reserve(keyframes.size());
    qsizetype bytes_per_keyframe = 0;
    for (const KindsRead &of_group : read) {
        kinds.insert(kinds.end(), of_group.kinds.begin(), of_group.kinds.end());
        bytes_per_keyframe = std::max(bytes_per_keyframe, of_group.bytes_per_keyframe);
    }
    if (first_round == keyframes.size())
        return kinds;
    const std::vector<std::optional<KeyframeKind>> rest =
        read_kinds_in_turn(video_path, codec, std::span(keyframes).subspan(first_round),
                           keyframes_per_run(bytes_per_keyframe), start_time, tools)
            .kinds;
    kinds.insert(kinds.end(), rest.begin(), rest.end());
    return kinds;
}

namespace {

// How far before a gradual keyframe the first look for a clean one reaches, how far the
// second; and how far after it the next keyframe is looked for.
constexpr double first_clean_window_s = 12.0;
constexpr double second_clean_window_s = 60.0;
constexpr double next_keyframe_window_s = 12.0;
// The keyframes before it whose bytes are read at most, the latest first.
constexpr size_t most_keyframes_checked = 16;

// The read interval [from, to] of the input's seconds; from the file's start when from
// is at or before 0.
QString interval_of(double from, double to, double start_time)
{
    return (from <= 0 ? QString() : format_fixed(from + start_time, 6)) + u"%"_s
           + format_fixed(to + start_time, 6);
}

} // namespace

RefreshSurroundings read_refresh_surroundings(const QString &video_path, const QString &codec,
                                              const Keyframe &keyframe, double start_time,
                                              const Tools &tools)
{
    constexpr double same_s = 0.001;
    RefreshSurroundings found;
    size_t checked = 0;
    // Keyframes before `below` are looked at; a window's read may land before its start,
    // and what it showed there is not read again.
    double below = keyframe.pts - same_s;
    bool file_start_read = false;
    for (const double window : {first_clean_window_s, second_clean_window_s}) {
        const double from = keyframe.pts - window;
        const bool first_window = window == first_clean_window_s;
        const double to = first_window ? keyframe.pts + next_keyframe_window_s : below;
        if (to <= from)
            break;
        const std::vector<ProbedPacket> packets =
            list_packets(video_path, interval_of(from, to, start_time), tools);
        std::vector<Keyframe> listed = keyframes_of(packets, start_time);
        std::sort(listed.begin(), listed.end(),
                  [](const Keyframe &a, const Keyframe &b) { return a.pts < b.pts; });
        if (first_window)
            for (const Keyframe &after : listed)
                if (after.pts > keyframe.pts + same_s) {
                    found.next_keyframe = after.pts;
                    break;
                }
        std::optional<Keyframe> first_in_file;
        if (from <= 0) {
            file_start_read = true;
            if (!packets.empty() && packets.front().keyframe && !packets.front().discarded) {
                const std::vector<Keyframe> first = keyframes_of({packets.front()}, start_time);
                if (!first.empty())
                    first_in_file = first.front();
            }
        }
        std::vector<Keyframe> before;
        for (auto k = listed.rbegin(); k != listed.rend(); ++k)
            if (k->pts < below && checked + before.size() < most_keyframes_checked)
                before.push_back(*k);
        // A few keyframes' bytes at a time, as one run reads them, up to the first clean one.
        for (size_t at = 0; at < before.size(); at += keyframes_per_data_read) {
            const std::vector<Keyframe> group(
                before.begin() + qsizetype(at),
                before.begin() + qsizetype(std::min(before.size(), at + keyframes_per_data_read)));
            const std::vector<std::optional<KeyframeKind>> kinds =
                read_keyframe_kinds(video_path, codec, group, start_time, tools);
            checked += group.size();
            for (size_t n = 0; n < group.size(); ++n) {
                if (kinds[n] == KeyframeKind::starts_clean) {
                    found.clean_before = group[n];
                    found.clean_is_first_in_file = first_in_file && *first_in_file == group[n];
                    return found;
                }
            }
        }
        if (!listed.empty())
            below = std::min(below, listed.front().pts - same_s);
        if (from <= 0 || checked >= most_keyframes_checked)
            break;
    }
    if (file_start_read && checked < most_keyframes_checked)
        return found;
    // The file's first packet, when it is a keyframe shown from the start.
    const std::optional<ProbedPacket> first = read_first_video_packet(video_path, tools);
    if (!first || !first->keyframe || first->discarded
        || keyframe_kind(first->data, codec) != KeyframeKind::starts_clean)
        return found;
    const std::vector<Keyframe> first_keyframe = keyframes_of({*first}, start_time);
    if (!first_keyframe.empty() && first_keyframe.front().pts < keyframe.pts - same_s) {
        found.clean_before = first_keyframe.front();
        found.clean_is_first_in_file = true;
    }
    return found;
}

std::optional<ProbedPacket> read_first_video_packet(const QString &video_path, const Tools &tools)
{
    const std::vector<ProbedPacket> packets = list_packets(video_path, u"%+#1"_s, tools, true);
    if (packets.empty())
        return std::nullopt;
    return packets.front();
}

std::vector<ProbedPacket> read_leading_packets(const QString &video_path, double seconds,
                                               const Tools &tools)
{
    return list_packets(video_path, u"%+"_s + format_seconds(seconds), tools);
}

} // namespace trimora
