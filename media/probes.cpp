/*
 * Runs FFprobe on a video and turns its text output into a keyframe spacing, a size, rate and
 * codec, or a duration. Each query pairs a function that starts the tool with a parser that sees
 * only text, so the parsers work without a file or a process. Failure is reported in three ways:
 * the keyframe query falls back to a fixed interval, the stream query returns nothing, and the
 * duration query throws DurationError. The remaining helpers answer from a path's extension alone
 * and never open the file.
 */
#include "media/probes.h"

#include "common/paths.h"
#include "media/keyframe_index.h"
#include "media/probe_error.h"
#include "media/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

const QString duration_prefix = u"Failed to get video duration: "_s;

// The whole text as a decimal number, or nothing when any of it is left over.
std::optional<double> read_number(const QString &text)
{
    // Named so that the bytes outlive the pointers into them used below.
    const QByteArray bytes = text.toUtf8();
    const char *const end = bytes.constData() + bytes.size();
    double value = 0;
    // Takes no leading space or plus sign and ignores the locale. "25x" parses as 25 but stops
    // before the end, so it is refused; empty text gives an error.
    const auto [stop, error] = std::from_chars(bytes.constData(), end, value);
    // from_chars also reads "nan", "inf" and exponents; no tool output means those.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A JSON member that must be a whole number when present.
std::optional<int> read_dimension(const QJsonObject &stream, const QString &key)
{
    const QJsonValue value = stream.value(key);
    // An absent member counts as 0, while a JSON null or a string makes the whole stream
    // unreadable.
    if (value.isUndefined())
        return 0;
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined behaviour.
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

[[noreturn]] void throw_duration_error(const QString &description, bool tool_failed = false)
{
    throw DurationError(QString(duration_prefix + description).toStdString(), tool_failed);
}

} // namespace

double get_keyframe_interval(const QString &video_path, const Tools &tools)
{
    // Packet flags only, nothing decoded: fast on any codec and any size of picture.
    try {
        // No keyframe in the sample gives an empty gap and so the same fallback as a failed probe.
        // Exceptions other than ProbeError still reach the caller.
        return largest_keyframe_gap(
                   read_leading_packets(video_path, keyframe_sample_seconds, tools))
            .value_or(fallback_keyframe_interval_s);
    } catch (const ProbeError &) {
        return fallback_keyframe_interval_s;
    }
}

std::optional<VideoInfo> get_video_info(const QString &video_path, const Tools &tools)
{
    const ToolRun run =
        run_tool({tools.path(u"ffprobe"_s), u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s,
                  u"-show_entries"_s, u"stream=width,height,r_frame_rate,codec_name"_s, u"-of"_s,
                  u"json"_s, absolute_path(video_path)},
                 tools, probe_options());
    if (!run.succeeded())
        return std::nullopt;
    return parse_video_info(run.standard_output.toUtf8());
}

double get_video_duration(const QString &video_path, const Tools &tools)
{
    const QStringList cmd{tools.path(u"ffprobe"_s),
                          u"-v"_s,
                          u"error"_s,
                          u"-show_entries"_s,
                          u"format=duration"_s,
                          u"-of"_s,
                          u"default=noprint_wrappers=1:nokey=1"_s,
                          absolute_path(video_path)};
    const ToolRun run = run_tool(cmd, tools, probe_options());
    // The call below always throws, so only the output of a successful run is parsed.
    if (!run.succeeded())
        throw_duration_failure(cmd, run);
    return parse_duration_output(run.standard_output);
}

void throw_duration_failure(const QStringList &cmd, const ToolRun &run)
{
    // The cases need no break because throw_duration_error never returns. Only Finished leaves
    // tool_failed false: there FFprobe ran to its end and rejected the input, which says something
    // about the file.
    switch (run.outcome) {
    case ToolRun::Outcome::Finished:
        throw_duration_error(failure_with_log(cmd, run, run.standard_error));
    case ToolRun::Outcome::Crashed:
        throw_duration_error(failure_with_log(cmd, run, run.standard_error), true);
    case ToolRun::Outcome::NotFound:
        throw_duration_error(
            u"FFprobe not found. Please ensure FFmpeg is installed and in your system PATH."_s,
            true);
    case ToolRun::Outcome::FailedToStart:
    case ToolRun::Outcome::TimedOut:
    case ToolRun::Outcome::Cancelled:
        break;
    }
    throw_duration_error(run.problem, true);
}

bool is_mpeg_stream_format(const QString &extension)
{
    static const QStringList extensions{u".mpg"_s, u".vob"_s, u".mpeg"_s,
                                        u".ts"_s,  u".mts"_s, u".m2ts"_s};
    // The entries carry their dot, so the extension must be passed with it; case does not matter.
    return extensions.contains(extension.toLower());
}

bool indexes_every_keyframe(const QString &extension)
{
    static const QStringList extensions{u".mp4"_s, u".mov"_s, u".m4v"_s, u".mkv"_s, u".webm"_s};
    return extensions.contains(extension.toLower());
}

QStringList picture_time_options(const QString &path)
{
    // genpts makes FFmpeg fill in missing presentation times from decode times. It is an input
    // option, so it must stand before the input it applies to.
    if (is_mpeg_stream_format(extension(path)))
        return {u"-fflags"_s, u"+genpts"_s};
    return {};
}

std::optional<VideoInfo> parse_video_info(const QByteArray &ffprobe_json)
{
    const QJsonDocument document = QJsonDocument::fromJson(ffprobe_json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue streams = document.object().value(u"streams"_s);
    if (!streams.isArray() || streams.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue first = streams.toArray().first();
    if (!first.isObject())
        return std::nullopt;
    const QJsonObject stream = first.toObject();

    const QJsonValue rate_value = stream.value(u"r_frame_rate"_s);
    if (!rate_value.isUndefined() && !rate_value.isString())
        return std::nullopt;
    // A missing rate is read as "0/1" and yields a rate of 0.0, not an absent one.
    const auto fps = parse_frame_rate(rate_value.toString(u"0/1"_s));
    const auto width = read_dimension(stream, u"width"_s);
    const auto height = read_dimension(stream, u"height"_s);
    if (!fps || !width || !height)
        return std::nullopt;
    return VideoInfo{*width, *height, *fps, stream.value(u"codec_name"_s).toString(u"unknown"_s)};
}

// The outer optional is empty when the text is unreadable, the inner one when the denominator is
// zero: "abc" gives the first, "0/0" the second. "30000/1001" gives 29.97.
std::optional<std::optional<double>> parse_frame_rate(const QString &rate)
{
    if (!rate.contains(u'/')) {
        // A plain number is returned unrounded, so "23.976" stays 23.976 while "24000/1001"
        // becomes 23.98.
        const auto value = read_number(rate);
        if (!value)
            return std::nullopt;
        return std::optional<double>(*value);
    }
    const QStringList parts = rate.split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    const auto numerator = read_number(parts[0]);
    const auto denominator = read_number(parts[1]);
    if (!numerator || !denominator)
        return std::nullopt;
    // Returning nullopt here would mean unreadable text and make parse_video_info reject the whole
    // stream.
    if (*denominator == 0)
        return std::optional<std::optional<double>>(std::in_place); // readable, but no rate
    const double rounded = round_to_hundredths(*numerator / *denominator);
    // Two finite numbers can still overflow when divided, as 1e308/0.001 does.
    if (!std::isfinite(rounded))
        return std::nullopt;
    return std::optional<double>(rounded);
}

double round_to_hundredths(double value)
{
    // Fixed notation with two decimals rounds the exact binary value, halves to even;
    // scaling by 100 first would round twice.
    std::array<char, 400> text{};
    // The largest double has 309 digits before the point, so the buffer holds any value. 2.675 is
    // stored slightly below that and becomes 2.67; 0.125 is an exact half and becomes 0.12.
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2);
    if (error != std::errc())
        return value;
    double rounded = value;
    std::from_chars(text.data(), end, rounded);
    return rounded;
}

double parse_duration_output(const QString &ffprobe_output)
{
    const QString text = ffprobe_output.trimmed();
    if (text.isEmpty())
        throw_duration_error(u"FFprobe printed no duration."_s);
    // FFprobe's "N/A" for an unknown duration ends here as an error with tool_failed false. The
    // trim above is needed because read_number refuses the trailing newline.
    const auto seconds = read_number(text);
    if (!seconds || !std::isfinite(*seconds))
        throw_duration_error(u"FFprobe reported no duration (\"%1\")."_s.arg(text));
    return *seconds;
}

} // namespace trimora
