#include "media/input_layout.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "media/probe_error.h"
#include "media/probes.h"
#include "media/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// A missing step yields an empty object and in the end "", so an owner without tags needs no check
// of its own.
QString timecode_tag(const QJsonObject &owner)
{
    return owner.value(u"tags"_s).toObject().value(u"timecode"_s).toString();
}

} // namespace

bool InputLayout::has_video() const
{
    return first_video_index() >= 0;
}

// Gives FFprobe's stream number, not the place in the vector: with a cover picture as stream 0 and
// the film as stream 1, the result is 1.
int InputLayout::first_video_index() const
{
    for (const InputStream &stream : streams)
        if (stream.type == u"video" && !stream.attached_picture)
            return stream.index;
    return -1;
}

int InputLayout::played_sound_index() const
{
    int first = -1;
    for (const InputStream &stream : streams)
        if (stream.type == u"audio") {
            if (stream.default_track)
                return stream.index;
            if (first < 0)
                first = stream.index;
        }
    return first;
}

// The pointer leads into this layout's own vector, so it must not be used after streams has
// changed or the layout is gone. An unknown number gives null.
const InputStream *InputLayout::stream(int index) const
{
    for (const InputStream &stream : streams)
        if (stream.index == index)
            return &stream;
    return nullptr;
}

std::optional<InputLayout> parse_input_layout(const QByteArray &ffprobe_json)
{
    const QJsonDocument document = QJsonDocument::fromJson(ffprobe_json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue streams = root.value(u"streams"_s);
    if (!streams.isArray() && !streams.isUndefined())
        return std::nullopt;

    InputLayout layout;
    const QJsonObject format = root.value(u"format"_s).toObject();
    bool ok = false;
    const double start = format.value(u"start_time"_s).toString().toDouble(&ok);
    if (ok && std::isfinite(start))
        layout.start_time = start;
    layout.timecode = timecode_tag(format);

    for (const QJsonValue &entry : streams.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject stream = entry.toObject();
        const QJsonValue index = stream.value(u"index"_s);
        if (!index.isDouble())
            return std::nullopt;
        InputStream parsed{
            index.toInt(),
            stream.value(u"codec_type"_s).toString(),
            stream.value(u"codec_name"_s).toString(),
            stream.value(u"disposition"_s).toObject().value(u"attached_pic"_s).toInt() != 0,
            stream.value(u"time_base"_s).toString(),
            stream.value(u"sample_rate"_s).toString().toInt(),
            stream.value(u"disposition"_s).toObject().value(u"default"_s).toInt() != 0};
        if (layout.timecode.isEmpty())
            layout.timecode = timecode_tag(stream);
        if (parsed.type == u"video" && !parsed.attached_picture && layout.video_rate.isEmpty())
            layout.video_rate = stream.value(u"r_frame_rate"_s).toString();
        layout.streams.push_back(parsed);
    }
    return layout;
}

// Gathers the extent of the shown packets in one pass, then measures it from the container's
// start; the format's duration steps in when the packets give no positive length.
PieceTiming parse_piece_timing(const QByteArray &ffprobe_json)
{
    const QJsonObject root = QJsonDocument::fromJson(ffprobe_json).object();
    const auto number = [](const QJsonValue &value) -> std::optional<double> {
        bool ok = false;
        const double parsed = value.toString().toDouble(&ok);
        return ok && std::isfinite(parsed) ? std::optional<double>(parsed) : std::nullopt;
    };
    // The pictures (not cover pictures) and the sound a player plays: what a join lines
    // up. That is the default sound track, else the first. Other tracks, whose frames
    // end elsewhere, cannot all run on without a gap; a gap left in the played one would
    // put its sound early by as much after every join.
    std::set<int> video;
    std::set<int> audio;
    std::optional<int> default_audio;
    for (const QJsonValue &entry : root.value(u"streams"_s).toArray()) {
        const QJsonObject stream = entry.toObject();
        const QString type = stream.value(u"codec_type"_s).toString();
        const int index = stream.value(u"index"_s).toInt(-1);
        const QJsonObject disposition = stream.value(u"disposition"_s).toObject();
        if (type == u"video" && disposition.value(u"attached_pic"_s).toInt() == 0) {
            video.insert(index);
        } else if (type == u"audio") {
            if (!default_audio && disposition.value(u"default"_s).toInt() == 1)
                default_audio = index;
            audio.insert(index);
        }
    }
    // With sound tracks 1 and 2 and the default mark on 2, the set becomes {2}; without a mark it
    // becomes {1}, the lowest number. The size test also makes sure that begin() can be read.
    if (audio.size() > 1)
        audio = {default_audio.value_or(*audio.begin())};
    std::optional<double> first;
    std::optional<double> last_end;
    std::optional<double> first_picture;
    std::map<int, std::pair<double, double>> spans;
    bool hides_pictures = false;
    for (const QJsonValue &entry : root.value(u"packets"_s).toArray()) {
        const QJsonObject packet = entry.toObject();
        const int index = packet.value(u"stream_index"_s).toInt(-1);
        const std::optional<double> pts = number(packet.value(u"pts_time"_s));
        // A packet the container hides (MP4's encoder delay, an edit list) is not played.
        if (packet.value(u"flags"_s).toString().contains(u'D')) {
            hides_pictures = hides_pictures || video.count(index);
            continue;
        }
        if (!pts)
            continue;
        const double end = *pts + number(packet.value(u"duration_time"_s)).value_or(0.0);
        if (!std::isfinite(end))
            continue;
        // Packets come in decoding order, where B-frames put later times before earlier ones, so
        // the limits need min and max instead of the first and last packet. Streams outside the
        // two sets count here too, but get no span.
        first = std::min(first.value_or(*pts), *pts);
        last_end = std::max(last_end.value_or(end), end);
        if (video.count(index))
            first_picture = std::min(first_picture.value_or(*pts), *pts);
        if (video.count(index) || audio.count(index)) {
            const auto [span, fresh] = spans.try_emplace(index, *pts, end);
            if (!fresh)
                span->second = {std::min(span->second.first, *pts),
                                std::max(span->second.second, end)};
        }
    }
    PieceTiming timing;
    timing.hides_pictures = hides_pictures;
    const QJsonObject format = root.value(u"format"_s).toObject();
    if (first && last_end) {
        const double start = number(format.value(u"start_time"_s)).value_or(*first);
        // A format start at or after the last end would give no positive length; such a piece
        // falls through to the format's duration.
        if (*last_end > start && std::isfinite(*last_end - start)) {
            timing.start_s = start;
            // With a start of 1.5, a first picture at 1.75 and a last end of 5.5, the duration is
            // 4.0 and the lead 0.25.
            timing.duration_s = *last_end - start;
            // Where the container hides pictures before its start (an MP4 edit list), the
            // first seconds read may hold nothing else: the pictures and the sound are
            // played from the container's start.
            if (first_picture && *first_picture > start && *first_picture < *last_end
                && !hides_pictures)
                timing.picture_lead_s = *first_picture - start;
            // The map is sorted by stream number, which gives the spans their order. With hidden
            // pictures the begin is 0 for the sound as well.
            for (const auto &[index, span] : spans)
                timing.spans.push_back(
                    {index, hides_pictures ? 0.0 : span.first - start, span.second - start});
            return timing;
        }
    }
    timing.start_s = number(format.value(u"start_time"_s)).value_or(0.0);
    timing.duration_s = parse_duration_output(format.value(u"duration"_s).toString());
    return timing;
}

QString piece_timing_entries()
{
    return u"format=start_time,duration:stream=index,codec_type:"
           "stream_disposition=attached_pic,default:packet=stream_index,pts_time,duration_time,"
           "flags"_s;
}

QStringList piece_timing_reads(double planned_length_s)
{
    // The first seconds give where every stream starts; the last ones, from a little
    // before the planned end to the end of the file, where every stream stops. The second
    // read seeks on from where the first one stopped, so that a file whose clock begins
    // anywhere (a piece of MPEG-TS a second or two in, a recording at 10 h) is read the
    // same; a short piece is read whole.
    constexpr double window_s = 3.0;
    if (!(planned_length_s > 3 * window_s))
        return {};
    return {u"-read_intervals"_s, u"%+"_s + format_seconds(window_s) + u",+"_s
                                      + format_seconds(planned_length_s - 2 * window_s) + u"%"_s};
}

PieceTiming probe_piece_timing(const QString &piece_path, double planned_length_s,
                               const Tools &tools)
{
    const QStringList cmd =
        QStringList{tools.path(u"ffprobe"_s), u"-v"_s,  u"error"_s, u"-show_entries"_s,
                    piece_timing_entries(),   u"-of"_s, u"json"_s}
        + piece_timing_reads(planned_length_s) + QStringList{absolute_path(piece_path)};
    const ToolRun run = run_tool(cmd, tools, probe_options());
    if (!run.succeeded())
        throw_duration_failure(cmd, run);
    return parse_piece_timing(run.standard_output.toUtf8());
}

namespace {

QString layout_entries(const QString &format_entries)
{
    return u"format="_s + format_entries
           + u":format_tags=timecode:stream=index,codec_type,codec_name,r_frame_rate,time_base,"
             "sample_rate:"
             "stream_tags=timecode:stream_disposition=attached_pic,default"_s;
}

QStringList layout_command(const QString &video_path, const QString &entries, const Tools &tools)
{
    return {tools.path(u"ffprobe"_s),
            u"-v"_s,
            u"error"_s,
            u"-show_entries"_s,
            entries,
            u"-of"_s,
            u"json"_s,
            absolute_path(video_path)};
}

InputLayout layout_from(const QStringList &cmd, const ToolRun &run)
{
    // Told apart before the general failure, so that a missing FFprobe is not reported under the
    // heading about unreadable streams.
    if (run.outcome == ToolRun::Outcome::NotFound)
        throw ProbeError(ffprobe_failure_text(cmd, run));
    if (!run.succeeded())
        throw ProbeError(u"Could not read the streams of the video:\n"_s
                         + ffprobe_failure_text(cmd, run));
    const std::optional<InputLayout> layout = parse_input_layout(run.standard_output.toUtf8());
    if (!layout)
        throw ProbeError(u"Could not read the streams of the video: FFprobe printed no "
                         "description."_s);
    return *layout;
}

} // namespace

InputLayout probe_input_layout(const QString &video_path, const Tools &tools)
{
    const QStringList cmd = layout_command(video_path, layout_entries(u"start_time"_s), tools);
    return layout_from(cmd, run_tool(cmd, tools, probe_options()));
}

std::optional<double> parse_last_packet_end(const QString &ffprobe_csv)
{
    std::optional<double> last;
    for (const QString &line : ffprobe_csv.split(u'\n')) {
        const QStringList fields = line.trimmed().split(u',');
        // An empty line gives a single field and is skipped; value(2) yields "" where the flags
        // are missing, which counts as not hidden.
        if (fields.size() < 2 || fields.value(2).contains(u'D'))
            continue;
        bool ok = false;
        const double pts = fields[0].toDouble(&ok);
        if (!ok || !std::isfinite(pts))
            continue;
        // This overwrites ok, so a duration such as "N/A" lets the packet end at its own time. The
        // line "5.75,0.25,K__" ends at 6.0.
        const double duration = fields[1].toDouble(&ok);
        const double end = pts + (ok && std::isfinite(duration) && duration > 0 ? duration : 0.0);
        if (std::isfinite(end))
            last = std::max(last.value_or(end), end);
    }
    return last;
}

std::optional<double> last_packet_end(const QString &path, double from, const Tools &tools)
{
    // An interval with nothing after the "%" runs to the end of the file; a negative from is
    // raised to 0.
    const QStringList cmd{tools.path(u"ffprobe"_s),
                          u"-v"_s,
                          u"error"_s,
                          u"-read_intervals"_s,
                          format_seconds(std::max(0.0, from)) + u"%"_s,
                          u"-show_entries"_s,
                          u"packet=pts_time,duration_time,flags"_s,
                          u"-of"_s,
                          u"csv=p=0"_s,
                          absolute_path(path)};
    RunOptions options = probe_options();
    options.output_part_bytes = 4 * 1024 * 1024;
    const ToolRun run = run_tool(cmd, tools, options);
    // A failed run looks the same to the caller as a file with no packet from there on.
    if (!run.succeeded())
        return std::nullopt;
    return parse_last_packet_end(run.standard_output);
}

std::optional<std::vector<ListedPacket>> parse_stream_packet_listing(const QByteArray &ffprobe_csv)
{
    // A time is a number or "N/A"; anything else, like a line of the wrong shape, means the
    // text is no whole listing (a capture with its middle left out says so in a line).
    bool whole = true;
    const auto time = [&whole](QByteArrayView field) -> std::optional<double> {
        if (field == "N/A")
            return std::nullopt;
        double parsed = 0;
        const auto [end, error] = std::from_chars(field.begin(), field.end(), parsed);
        if (error != std::errc() || end != field.end() || !std::isfinite(parsed)) {
            whole = false;
            return std::nullopt;
        }
        return parsed;
    };
    std::vector<ListedPacket> packets;
    const QByteArrayView text(ffprobe_csv);
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // stream_index,pts_time,dts_time,duration_time,flags: FFprobe prints a packet's
        // fields in an order of its own, whatever order they are asked for in.
        // A packet with side data goes on with the fields of that section (empty here).
        std::array<QByteArrayView, 5> fields;
        size_t count = 0;
        for (qsizetype from = 0; count < fields.size(); ++count) {
            const qsizetype comma = line.indexOf(',', from);
            fields[count] = line.sliced(from, (comma < 0 ? line.size() : comma) - from);
            if (comma < 0) {
                ++count;
                break;
            }
            from = comma + 1;
        }
        if (count < fields.size())
            return std::nullopt;
        int stream_index = -1;
        const auto [index_end, index_error] =
            std::from_chars(fields[0].begin(), fields[0].end(), stream_index);
        if (index_error != std::errc() || index_end != fields[0].end() || stream_index < 0)
            return std::nullopt;
        packets.push_back({stream_index, time(fields[1]), time(fields[2]), time(fields[3]),
                           fields[4].contains('D')});
        if (!whole)
            return std::nullopt;
    }
    return packets;
}

namespace {

// One FFprobe run over the intervals; nothing when its listing is too long to keep whole.
std::optional<std::vector<ListedPacket>>
list_intervals(const QString &path, const QStringList &intervals, const Tools &tools)
{
    QStringList cmd{tools.path(u"ffprobe"_s),
                    u"-v"_s,
                    u"error"_s,
                    u"-show_entries"_s,
                    u"packet=stream_index,pts_time,dts_time,duration_time,flags"_s,
                    u"-of"_s,
                    u"csv=p=0"_s};
    if (!intervals.isEmpty())
        cmd << u"-read_intervals"_s << intervals.join(u',');
    cmd << absolute_path(path);
    RunOptions options = probe_options();
    options.output_part_bytes = 32 * 1024 * 1024;
    const ToolRun run = run_tool(cmd, tools, options);
    if (!run.succeeded())
        throw ProbeError(u"Could not read the packets of the video:\n"_s
                         + ffprobe_failure_text(cmd, run));
    return parse_stream_packet_listing(run.standard_output.toUtf8());
}

QString interval_of(const PacketRead &read)
{
    return (read.from ? format_fixed(*read.from, 6) : QString()) + u"%"_s
           + (read.to ? format_fixed(*read.to, 6) : QString());
}

bool same_packet(const ListedPacket &a, const ListedPacket &b)
{
    return a.stream_index == b.stream_index && a.pts == b.pts && a.dts == b.dts
           && a.duration == b.duration && a.discarded == b.discarded;
}

} // namespace

std::optional<std::vector<ListedPacket>>
list_stream_packets(const QString &path, const std::vector<PacketRead> &reads, const Tools &tools)
{
    QStringList intervals;
    for (const PacketRead &read : reads)
        intervals.append(interval_of(read));
    return list_intervals(path, intervals, tools);
}

std::optional<PacketsApart> split_marked_listing(const std::vector<ListedPacket> &listed,
                                                 size_t apart, bool first_from_start,
                                                 size_t marker_packets)
{
    const size_t k = marker_packets;
    if (k == 0)
        return std::nullopt;
    const auto marker_at = [&](size_t at, size_t marker) {
        if (at + k > listed.size())
            return false;
        for (size_t n = 0; n < k; ++n)
            if (!same_packet(listed[at + n], listed[marker + n]))
                return false;
        return true;
    };
    PacketsApart split;
    // The marker comes first, or twice after a read from the file's start, which may
    // begin with the same packets.
    size_t marker = 0;
    if (first_from_start) {
        while (marker + 2 * k <= listed.size() && !marker_at(marker + k, marker))
            split.first.push_back(listed[marker++]);
        if (marker + 2 * k > listed.size())
            return std::nullopt;
    } else if (!marker_at(0, 0)) {
        return std::nullopt;
    }
    size_t at = marker + (first_from_start ? 2 * k : k);
    // Each read apart runs to the next marker; the reads after the last one are listed
    // together and may show the marker's packets themselves (a read landing on the file's
    // start), which a read apart never does: it seeks well after the start.
    for (size_t n = 0; n < apart; ++n) {
        std::vector<ListedPacket> &read = split.apart.emplace_back();
        while (at < listed.size() && !marker_at(at, marker))
            read.push_back(listed[at++]);
        if (at >= listed.size() || read.empty())
            return std::nullopt;
        at += k;
    }
    split.together.insert(split.together.end(), listed.begin() + qsizetype(at), listed.end());
    return split;
}

size_t marker_packets(size_t streams)
{
    // One packet more than there are streams: after a seek, a stream may show again a packet
    // from long before (a cover picture, a timecode track's only sample), but the marker
    // also shows a packet of the start itself, which no read apart does. At least a few
    // more, so that a listing made before the streams are known (none given) has the
    // same marker as one made after.
    return std::max(streams + 1, least_marker_packets);
}

std::optional<PacketsApart> list_stream_packets_apart(const QString &path,
                                                      const std::vector<PacketRead> &together,
                                                      const std::vector<PacketRead> &apart,
                                                      size_t streams, const Tools &tools)
{
    const size_t marker_count = marker_packets(streams);
    const QString marker = u"0%+#"_s + QString::number(marker_count);
    // A read without a start does not seek: only the first may be one.
    const bool first_from_start = !together.empty() && !together.front().from;
    const auto seeks = [](const PacketRead &read) { return read.from.has_value(); };
    if (!std::all_of(together.begin() + (first_from_start ? 1 : 0), together.end(), seeks)
        || !std::all_of(apart.begin(), apart.end(), seeks))
        return std::nullopt;
    QStringList intervals;
    if (first_from_start)
        intervals << interval_of(together.front()) << marker;
    for (const PacketRead &read : apart)
        intervals << marker << interval_of(read);
    intervals << marker;
    for (size_t i = first_from_start ? 1 : 0; i < together.size(); ++i)
        intervals << interval_of(together[i]);
    const std::optional<std::vector<ListedPacket>> listed = list_intervals(path, intervals, tools);
    if (!listed)
        return std::nullopt;
    return split_marked_listing(*listed, apart.size(), first_from_start, marker_count);
}

MeasuredInput measure_input_file(const QString &video_path, const Tools &tools)
{
    const QStringList cmd =
        layout_command(video_path, layout_entries(u"start_time,duration"_s), tools);
    const ToolRun run = run_tool(cmd, tools, probe_options());
    if (!run.succeeded())
        throw_duration_failure(cmd, run);
    const QJsonDocument document = QJsonDocument::fromJson(run.standard_output.toUtf8());
    // Without a description, the duration check names what FFprobe printed instead.
    const double duration = parse_duration_output(
        document.isObject()
            ? document.object().value(u"format"_s).toObject().value(u"duration"_s).toString()
            : run.standard_output);
    // The duration is parsed before the layout, so its error comes first when both are unreadable.
    // The run has succeeded by now, which leaves an unreadable description as the reason for
    // layout_from to throw.
    return {layout_from(cmd, run), duration};
}

} // namespace trimora
