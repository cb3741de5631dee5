/*
 * Asks FFprobe for a file's streams, duration and timecode in one run and turns its JSON into
 * MediaStreams. The probe functions build the entry list and read intervals, stream_probe_json
 * runs the tool, and parse_stream_probe reads the answer without touching the tool. A tool that
 * could not do its work raises ProbeError, while a file without readable media gives an empty
 * result. Two variants ask for packet timing in the same run: one puts the measured length in
 * place of the declared one, the other keeps both.
 */
#include "media/stream_probe.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "media/probe_error.h"
#include "media/probes.h"
#include "media/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// A member that FFprobe writes as a whole number, bare or quoted; 0 when absent.
std::optional<int> read_integer(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return 0;
    // Quoted numbers go through toInt, so "48000" gives 48000, while "" or "N/A" counts as
    // malformed rather than absent.
    if (value.isString()) {
        bool ok = false;
        const int number = value.toString().toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, since converting a double outside int's range is
    // undefined behaviour. A fraction such as 2.5 is refused, not rounded.
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

// A member that FFprobe writes as text; a number (a profile without a name) as its digits.
std::optional<QString> read_text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return QString();
    if (value.isString())
        return value.toString();
    // 17 significant digits bring any double back unchanged, and a whole number such as 100 comes
    // out as "100", without a decimal point.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return std::nullopt;
}

std::optional<StreamInfo> read_stream(const QJsonObject &object)
{
    StreamInfo stream;
    const auto type = read_text(object, u"codec_type"_s);
    const auto codec = read_text(object, u"codec_name"_s);
    const auto profile = read_text(object, u"profile"_s);
    const auto time_base = read_text(object, u"time_base"_s);
    const auto width = read_integer(object, u"width"_s);
    const auto height = read_integer(object, u"height"_s);
    const auto pixel_format = read_text(object, u"pix_fmt"_s);
    const auto sample_rate = read_integer(object, u"sample_rate"_s);
    const auto channels = read_integer(object, u"channels"_s);
    const auto channel_layout = read_text(object, u"channel_layout"_s);
    const auto rate_text = read_text(object, u"r_frame_rate"_s);
    // Absent members have become 0 or empty text by now, so this catches those of the wrong kind.
    // One of them rejects the stream, and with it the whole probe.
    if (!type || !codec || !profile || !time_base || !width || !height || !pixel_format
        || !sample_rate || !channels || !channel_layout || !rate_text)
        return std::nullopt;
    // Read as get_video_info reads it, so that the frame rate line compares alike.
    const auto fps = parse_frame_rate(rate_text->isEmpty() ? u"0/1"_s : *rate_text);
    // Tests the outer optional. A rate such as "0/0" is readable but undefined: it passes, and
    // leaves the stream's fps empty.
    if (!fps)
        return std::nullopt;
    // Filled by position, so the order must follow StreamInfo's fields; width and height, both
    // int, would swap without a compile error. A missing disposition turns into an empty object
    // and then 0, so the stream is no cover picture.
    return StreamInfo{*type,
                      *codec,
                      *profile,
                      *time_base,
                      *width,
                      *height,
                      *fps,
                      *pixel_format,
                      *sample_rate,
                      *channels,
                      *channel_layout,
                      object.value(u"disposition"_s).toObject().value(u"attached_pic"_s).toInt()
                          != 0};
}

} // namespace

std::optional<VideoInfo> MediaStreams::video_info() const
{
    for (const StreamInfo &stream : streams)
        if (stream.type == u"video" && !stream.attached_picture)
            return VideoInfo{stream.width, stream.height, stream.fps,
                             stream.codec.isEmpty() ? u"unknown"_s : stream.codec};
    return std::nullopt;
}

namespace {

// Colons part the sections and commas the fields within one. A field that read_stream uses must be
// named here too, or it reads as absent, without an error.
QString stream_probe_entries()
{
    return u"format=duration:format_tags=timecode:stream=index,codec_type,codec_name,profile,"
           u"time_base,width,height,pix_fmt,r_frame_rate,sample_rate,channels,channel_layout:"
           u"stream_tags=timecode:stream_disposition=attached_pic"_s;
}

// FFprobe's JSON of the entries (and reads) over the file; nothing when FFprobe finds no
// media in it. Throws ProbeError when FFprobe itself failed.
// input: FFprobe's input argument as it stands.
std::optional<QByteArray> stream_probe_json(const QString &input, const QString &entries,
                                            const QStringList &reads, const Tools &tools,
                                            const RunOptions &options = probe_options())
{
    const QStringList cmd = QStringList{tools.path(u"ffprobe"_s),
                                        u"-v"_s,
                                        u"error"_s,
                                        u"-show_entries"_s,
                                        entries,
                                        u"-of"_s,
                                        u"json"_s}
                            + reads + QStringList{input};
    const ToolRun run = run_tool(cmd, tools, options);
    // A crash, a time-out, a cancelled run or a missing tool ends here, so that callers don't take
    // it for a file without media.
    if (run.outcome != ToolRun::Outcome::Finished)
        throw ProbeError(ffprobe_failure_text(cmd, run));
    if (run.exit_code != 0)
        return std::nullopt;
    // When the output outgrew run_tool's capture, a line about the bytes left out stands in its
    // middle. That is not JSON, so the parse then gives nothing.
    return run.standard_output.toUtf8();
}

} // namespace

std::optional<MediaStreams> probe_streams(const QString &path, const Tools &tools)
{
    return probe_input_streams(absolute_path(path), std::nullopt, tools);
}

std::optional<MediaStreams> probe_streams_and_length(const QString &path, double planned_length_s,
                                                     const Tools &tools)
{
    return probe_input_streams(absolute_path(path), planned_length_s, tools);
}

std::optional<MediaStreams> probe_input_streams(const QString &input,
                                                std::optional<double> planned_length_s,
                                                const Tools &tools, const RunOptions &options)
{
    if (!planned_length_s) {
        const std::optional<QByteArray> json =
            stream_probe_json(input, stream_probe_entries(), {}, tools, options);
        return json ? parse_stream_probe(*json) : std::nullopt;
    }
    // FFprobe adds up the entries of a section named twice.
    const std::optional<QByteArray> json =
        stream_probe_json(input, stream_probe_entries() + u':' + piece_timing_entries(),
                          piece_timing_reads(*planned_length_s), tools, options);
    if (!json)
        return std::nullopt;
    // Timing is read after the streams have parsed, so unreadable JSON gives nothing instead of a
    // DurationError.
    std::optional<MediaStreams> media = parse_stream_probe(*json);
    if (media)
        media->duration_s = parse_piece_timing(*json).duration_s;
    return media;
}

std::optional<MediaStreams> probe_streams_and_timing(const QString &path, const Tools &tools)
{
    if (!indexes_every_keyframe(extension(path)))
        return probe_streams(path, tools);
    // As piece_timing_reads reads the start; from the last keyframe on for the rest.
    const QStringList reads{u"-read_intervals"_s,
                            u"%+3,"_s + format_seconds(past_any_time_s) + u"%"_s};
    const std::optional<QByteArray> json =
        stream_probe_json(absolute_path(path),
                          stream_probe_entries() + u':' + piece_timing_entries(), reads, tools);
    if (!json)
        return std::nullopt;
    std::optional<MediaStreams> media = parse_stream_probe(*json);
    // Without a declared duration there is nothing to check the measured end against, so the
    // timing stays empty.
    if (!media || !media->duration_s)
        return media;
    // With 60.0 s declared, packets ending at 59.2 s are accepted and packets ending at 57.5 s are
    // not. duration_s keeps the declared value either way.
    constexpr double declared_length_tolerance_s = 1.0;
    try {
        const PieceTiming timing = parse_piece_timing(*json);
        if (std::abs(timing.duration_s - *media->duration_s) <= declared_length_tolerance_s)
            media->timing = timing;
    } catch (const DurationError &) {
        // Timed apart, as a file without this read is.
    }
    return media;
}

std::optional<MediaStreams> parse_stream_probe(const QByteArray &ffprobe_json)
{
    const QJsonDocument document = QJsonDocument::fromJson(ffprobe_json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    MediaStreams result;
    // A missing list counts as a file without streams; a member of another kind makes the output
    // unreadable.
    const QJsonValue streams = root.value(u"streams"_s);
    if (!streams.isUndefined() && !streams.isArray())
        return std::nullopt;
    const QStringList copied_types{u"video"_s, u"audio"_s, u"subtitle"_s};
    for (const QJsonValue &value : streams.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        // Streams are read before their type is looked at, so a malformed data stream also fails
        // the probe.
        const std::optional<StreamInfo> stream = read_stream(value.toObject());
        if (!stream)
            return std::nullopt;
        if (copied_types.contains(stream->type))
            result.streams.push_back(*stream);
    }

    // Taken from the full JSON, since the filter above shifts positions: with video, data and
    // audio in a file, the audio is streams[1] but has index 2. Without a layout the streams still
    // count.
    result.layout = parse_input_layout(ffprobe_json).value_or(InputLayout{});

    const QJsonValue duration = root.value(u"format"_s).toObject().value(u"duration"_s);
    // A duration that is missing or not text leaves duration_s empty.
    if (duration.isString()) {
        try {
            result.duration_s = parse_duration_output(duration.toString());
        } catch (const DurationError &) {
            // A file without a readable duration only loses its chapters.
        }
    }
    return result;
}

} // namespace trimora
