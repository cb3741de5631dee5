#include "media/input_layout.h"

#include "common/paths.h"
#include "media/probe_error.h"
#include "media/probes.h"
#include "media/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

QString timecode_tag(const QJsonObject &owner)
{
    return owner.value(u"tags"_s).toObject().value(u"timecode"_s).toString();
}

} // namespace

bool InputLayout::has_video() const
{
    return first_video_index() >= 0;
}

int InputLayout::first_video_index() const
{
    for (const InputStream &stream : streams)
        if (stream.type == u"video" && !stream.attached_picture)
            return stream.index;
    return -1;
}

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
            index.toInt(), stream.value(u"codec_type"_s).toString(),
            stream.value(u"codec_name"_s).toString(),
            stream.value(u"disposition"_s).toObject().value(u"attached_pic"_s).toInt() != 0,
            stream.value(u"time_base"_s).toString()};
        if (layout.timecode.isEmpty())
            layout.timecode = timecode_tag(stream);
        if (parsed.type == u"video" && !parsed.attached_picture && layout.video_rate.isEmpty())
            layout.video_rate = stream.value(u"r_frame_rate"_s).toString();
        layout.streams.push_back(parsed);
    }
    return layout;
}

PieceTiming parse_piece_timing(const QByteArray &ffprobe_json)
{
    const QJsonObject root = QJsonDocument::fromJson(ffprobe_json).object();
    const QJsonObject format = root.value(u"format"_s).toObject();
    PieceTiming timing;
    timing.duration_s = parse_duration_output(format.value(u"duration"_s).toString());
    bool format_ok = false;
    const double format_start = format.value(u"start_time"_s).toString().toDouble(&format_ok);
    for (const QJsonValue &entry : root.value(u"streams"_s).toArray()) {
        const QJsonObject stream = entry.toObject();
        if (stream.value(u"codec_type"_s).toString() != u"video")
            continue;
        bool ok = false;
        const double start = stream.value(u"start_time"_s).toString().toDouble(&ok);
        if (ok && format_ok && std::isfinite(start) && std::isfinite(format_start)
            && start > format_start && start - format_start < timing.duration_s)
            timing.picture_lead_s = start - format_start;
        break;
    }
    return timing;
}

PieceTiming probe_piece_timing(const QString &piece_path, const Tools &tools)
{
    const QStringList cmd{tools.path(u"ffprobe"_s),
                          u"-v"_s,
                          u"error"_s,
                          u"-show_entries"_s,
                          u"format=start_time,duration:stream=codec_type,start_time"_s,
                          u"-of"_s,
                          u"json"_s,
                          absolute_path(piece_path)};
    const ToolRun run = run_tool(cmd, probe_options(tools));
    if (run.outcome == ToolRun::Outcome::NotFound)
        throw DurationError(
            "Failed to get video duration: FFprobe not found. Please ensure FFmpeg is "
            "installed and in your system PATH.");
    if (!run.succeeded())
        throw DurationError(
            QString(u"Failed to get video duration: "_s
                    + (run.standard_error.trimmed().isEmpty() ? describe_silent_failure(cmd, run)
                                                              : run.standard_error))
                .toStdString());
    return parse_piece_timing(run.standard_output.toUtf8());
}

InputLayout probe_input_layout(const QString &video_path, const Tools &tools)
{
    const QStringList cmd{
        tools.path(u"ffprobe"_s),
        u"-v"_s,
        u"error"_s,
        u"-show_entries"_s,
        u"format=start_time:format_tags=timecode:stream=index,codec_type,"
        "codec_name,r_frame_rate,time_base:stream_tags=timecode:stream_disposition="
        "attached_pic"_s,
        u"-of"_s,
        u"json"_s,
        absolute_path(video_path)};
    const ToolRun run = run_tool(cmd, probe_options(tools));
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

} // namespace trimora
