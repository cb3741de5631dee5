/*
 * Feeds one input to the media parsers, to the listing helpers that work on what they return, and
 * to the rounding to hundredths, and requires that accepted results are sane: finite times,
 * pictures decoded no later than shown, listings split without extra packets. The entry point at
 * the end hands the input to the checks as raw bytes, as text decoded from UTF-8, or as the bytes
 * of a double. Refusing an input is a valid result, given by an empty optional or a DurationError,
 * and ends that check. The checks pass nothing to one another.
 */
#include "fuzz_check.h"
#include "media/input_layout.h"
#include "media/keyframe_index.h"
#include "media/probes.h"
#include "media/stream_probe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

// Seventeen significant digits are enough to tell any two doubles apart, so a failure names the
// exact value.
QString shown(std::optional<double> value)
{
    return value ? QString::number(*value, 'g', 17) : u"none"_s;
}

void check_video_info(const QByteArray &json)
{
    const std::optional<VideoInfo> info = parse_video_info(json);
    // A missing fps is fine. Infinity or NaN is not, as a plain division by a zero denominator
    // would give.
    if (info)
        require(!info->fps || std::isfinite(*info->fps),
                [&]() -> QString { return u"video info with fps "_s + shown(info->fps); });
}

void check_stream_probe(const QByteArray &json)
{
    const std::optional<MediaStreams> media = parse_stream_probe(json);
    if (!media)
        return;
    require(!media->duration_s || std::isfinite(*media->duration_s), [&]() -> QString {
        return u"stream probe with duration "_s + shown(media->duration_s);
    });
    // The type is compared with the three names exactly, so a stream of another kind must not get
    // through the parser.
    for (const StreamInfo &stream : media->streams)
        require((stream.type == u"video" || stream.type == u"audio" || stream.type == u"subtitle")
                    && (!stream.fps || std::isfinite(*stream.fps)),
                [&]() -> QString {
                    return u"stream "_s + quoted(stream.type) + u" with fps "_s + shown(stream.fps);
                });
}

void check_frame_rate(const QString &text)
{
    // Two levels of optional: the outer one is empty when the text gives no result, the inner one
    // when the result holds no rate. Only a rate that is there has to be finite.
    const std::optional<std::optional<double>> rate = parse_frame_rate(text);
    if (rate)
        require(!*rate || std::isfinite(**rate),
                [&]() -> QString { return quoted(text) + u" reads as fps "_s + shown(*rate); });
}

void check_packet_listing(const QByteArray &json)
{
    const auto packets = parse_packet_listing(json);
    if (!packets)
        return;
    const std::optional<double> gap = largest_keyframe_gap(*packets);
    // Zero passes, as for keyframes at one and the same time; a negative gap would mean times
    // subtracted in the wrong order.
    if (gap)
        require(std::isfinite(*gap) && *gap >= 0,
                [&]() -> QString { return u"keyframe gap "_s + shown(gap); });
    // However a listing is split, every packet lands in exactly one read, in order.
    const std::vector<qint64> ends{1'000'000, 5'000'000, 60'000'000};
    if (const auto reads = split_read_listing(*packets, ends)) {
        size_t listed = 0;
        for (const auto &read : *reads)
            listed += read.size();
        // Three ends must give three reads, even where some hold nothing, and the sizes must add
        // up to the whole listing.
        require(reads->size() == ends.size() && listed == packets->size(), [&]() -> QString {
            return u"split into "_s + QString::number(reads->size()) + u" reads of "_s
                   + QString::number(listed) + u" packets"_s;
        });
    }
    // A NaN decode time fails here too, since no comparison with NaN holds.
    for (const Keyframe &keyframe : keyframes_of(*packets, 0.0))
        require(std::isfinite(keyframe.pts) && keyframe.dts <= keyframe.pts, [&]() -> QString {
            return u"keyframe at "_s + shown(keyframe.pts) + u" decoded at "_s
                   + shown(keyframe.dts);
        });
}

void check_stream_packet_listing(const QByteArray &json)
{
    const auto packets = parse_stream_packet_listing(json);
    if (!packets)
        return;
    for (const ListedPacket &packet : *packets)
        for (const std::optional<double> &time : {packet.pts, packet.dts, packet.duration})
            require(!time || std::isfinite(*time),
                    [&]() -> QString { return u"listed packet with time "_s + shown(time); });
    // Split as a listing of reads told apart by markers: every packet lands somewhere,
    // and no read apart is empty.
    for (const bool from_start : {false, true})
        for (const size_t marker : {size_t(1), size_t(2)})
            if (const auto split = split_marked_listing(*packets, 2, from_start, marker)) {
                // Packets of the first read, the shared one and the reads apart are added up. The
                // total may stay below the listing's size but not exceed it.
                size_t count = split->first.size() + split->together.size();
                for (const std::vector<ListedPacket> &read : split->apart) {
                    require(!read.empty(), [] { return u"an empty read apart"_s; });
                    count += read.size();
                }
                require(split->apart.size() == 2 && count <= packets->size(),
                        [&]() -> QString { return u"split into "_s + QString::number(count); });
            }
}

void check_input_layout(const QByteArray &json)
{
    const std::optional<InputLayout> layout = parse_input_layout(json);
    // The start time is a plain double, so a layout that was accepted must hold a finite one.
    if (layout)
        require(std::isfinite(layout->start_time),
                [&]() -> QString { return u"start time "_s + shown(layout->start_time); });
}

void check_piece_timing(const QByteArray &json)
{
    try {
        const PieceTiming timing = parse_piece_timing(json);
        // The lead must lie inside the piece: 0.08 s of 2 s passes, 2 s of 2 s does not. A lead of
        // 0 is let through by itself, so that a piece of length 0 passes.
        require(std::isfinite(timing.duration_s) && std::isfinite(timing.picture_lead_s)
                    && timing.picture_lead_s >= 0
                    && (timing.picture_lead_s == 0 || timing.picture_lead_s < timing.duration_s),
                [&]() -> QString {
                    return u"piece of "_s + shown(timing.duration_s) + u" s led by "_s
                           + shown(timing.picture_lead_s);
                });
    } catch (const DurationError &) {
    }
}

void check_last_packet_end(const QString &csv)
{
    const std::optional<double> end = parse_last_packet_end(csv);
    require(!end || std::isfinite(*end),
            [&]() -> QString { return u"last packet ending at "_s + shown(end); });
}

void check_duration(const QString &text)
{
    try {
        const double seconds = parse_duration_output(text);
        require(std::isfinite(seconds), [&]() -> QString {
            return quoted(text) + u" reads as duration "_s + shown(seconds);
        });
    } catch (const DurationError &error) {
        // Callers show this message as it is, so its opening words are fixed even when the input
        // is garbage.
        require(std::string_view(error.what()).starts_with("Failed to get video duration: "),
                [&]() -> QString {
                    return u"duration error "_s + quoted(QString::fromUtf8(error.what()));
                });
    }
}

// The input's first eight bytes taken as a double.
void check_rounding(const std::uint8_t *data, std::size_t size)
{
    double value = 0;
    if (size < sizeof value)
        return;
    // Copied, not cast: the input need not be aligned for a double.
    std::memcpy(&value, data, sizeof value);
    if (!std::isfinite(value))
        return;
    const double rounded = round_to_hundredths(value);
    // Half a hundredth, plus what the nearest double to a decimal can be off by.
    const double allowed =
        0.005 + 4 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(value));
    // Rounding 0.126 to 0.13 moves it by 0.004, within the limit. Near the largest double a bare
    // multiplication by 100 would overflow to infinity, which the first condition catches.
    // Rounding a second time must change nothing.
    require(std::isfinite(rounded) && std::abs(rounded - value) <= allowed
                && round_to_hundredths(rounded) == rounded,
            [&]() -> QString { return shown(value) + u" rounds to "_s + shown(rounded); });
}

} // namespace

// libFuzzer finds this function by its unmangled name, hence the C linkage.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Bytes that are not valid UTF-8 become replacement characters, so the text checks run on any
    // input.
    const QString text = QString::fromUtf8(bytes);
    check_video_info(bytes);
    check_stream_probe(bytes);
    check_frame_rate(text);
    check_packet_listing(bytes);
    check_stream_packet_listing(bytes);
    check_input_layout(bytes);
    check_piece_timing(bytes);
    check_duration(text);
    check_last_packet_end(text);
    check_rounding(data, size);
    return 0;
}
