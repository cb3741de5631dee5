#include "jobs/piece_command.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "media/probes.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

bool carries(const InputStream &stream, const QString &lower)
{
    if (stream.type == u"video" || stream.type == u"audio" || stream.type == u"subtitle")
        return true;
    if (stream.type == u"attachment")
        return lower == u".mkv";
    if (stream.type == u"data") {
        if (lower == u".ts" || lower == u".m2ts" || lower == u".mts")
            return true;
        return false;
    }
    return false;
}

// A MOV timecode track is rebuilt from the timecode, so leaving the old one out loses
// nothing.
bool rebuilt(const InputStream &stream, const QString &lower)
{
    return is_mov_family(lower) && stream.type == u"data" && stream.codec.isEmpty();
}

} // namespace

std::optional<TimeBase> parse_time_base(const QString &text)
{
    const QStringList parts = text.split(u'/');
    bool ok_num = false;
    bool ok_den = false;
    const TimeBase parsed{parts.value(0).toLongLong(&ok_num), parts.value(1).toLongLong(&ok_den)};
    if (parts.size() != 2 || !ok_num || !ok_den || parsed.numerator <= 0 || parsed.denominator <= 0)
        return std::nullopt;
    return parsed;
}

std::optional<double> output_seconds_per_tick(const InputStream &stream, const QString &lower)
{
    const std::optional<TimeBase> base = parse_time_base(stream.time_base);
    if (!is_mov_family(lower))
        return base ? std::optional<double>(double(base->numerator) / double(base->denominator))
                    : std::nullopt;
    if (stream.type == u"audio" && stream.sample_rate > 0)
        return 1.0 / stream.sample_rate;
    return base ? std::optional<double>(1.0 / double(base->denominator)) : std::nullopt;
}

bool is_mov_family(const QString &extension)
{
    const QString lower = extension.toLower();
    return lower == u".mp4" || lower == u".mov" || lower == u".m4v";
}

bool holds_cover_pictures(const QString &extension)
{
    const QString lower = extension.toLower();
    return lower == u".mp4" || lower == u".m4v";
}

StreamSelection select_streams(const InputLayout &layout, const QString &extension)
{
    const QString lower = extension.toLower();
    StreamSelection selection;
    for (const InputStream &stream : layout.streams) {
        if (stream.attached_picture) {
            if (holds_cover_pictures(lower))
                selection.covers.push_back(stream.index);
            else
                selection.left_out.push_back(stream);
        } else if (carries(stream, lower)) {
            selection.mapped.push_back(stream.index);
        } else if (!rebuilt(stream, lower)) {
            selection.left_out.push_back(stream);
        }
    }
    return selection;
}

QString stream_lines(const std::vector<InputStream> &streams)
{
    QStringList lines;
    for (const InputStream &stream : streams) {
        QStringList facts{stream.type};
        if (!stream.codec.isEmpty())
            facts.append(stream.codec);
        if (stream.attached_picture)
            facts.append(u"cover picture"_s);
        lines.append(u"- stream #%1 (%2)"_s.arg(stream.index).arg(facts.join(u", "_s)));
    }
    return lines.join(u'\n');
}

QString left_out_streams_text(const std::vector<InputStream> &left_out, const QString &extension)
{
    return u"A %1 file cannot hold these streams of the input, so the output has no copy of "
           "them:\n"_s.arg(extension.toLower())
           + stream_lines(left_out);
}

std::optional<QString> shifted_timecode(const QString &timecode, const QString &frame_rate,
                                        double seconds)
{
    static const QRegularExpression pattern(u"^(\\d{2}):(\\d{2}):(\\d{2}):(\\d{2})$"_s);
    const QRegularExpressionMatch match = pattern.match(timecode);
    const QStringList rate = frame_rate.split(u'/');
    if (!match.hasMatch() || rate.size() != 2)
        return std::nullopt;
    bool ok_num = false;
    bool ok_den = false;
    const qint64 numerator = rate[0].toLongLong(&ok_num);
    const qint64 denominator = rate[1].toLongLong(&ok_den);
    if (!ok_num || !ok_den || denominator <= 0 || numerator <= 0 || numerator % denominator != 0
        || !std::isfinite(seconds) || seconds < 0 || seconds > 1e7)
        return std::nullopt;
    const qint64 fps = numerator / denominator;
    const qint64 frames = match.captured(4).toLongLong();
    if (frames >= fps)
        return std::nullopt;
    qint64 total = ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60
                    + match.captured(3).toLongLong())
                       * fps
                   + frames + std::llround(seconds * double(fps));
    total %= 24 * 3600 * fps;
    const qint64 ff = total % fps;
    const qint64 all_seconds = total / fps;
    return u"%1:%2:%3:%4"_s.arg(all_seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(all_seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(all_seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(ff, 2, 10, QLatin1Char('0'));
}

QStringList moved_timecode_arguments(const InputLayout &layout, const PlannedPiece &piece,
                                     const QString &extension)
{
    if (layout.timecode.isEmpty() || piece.from_file_start)
        return {};
    const std::optional<QString> moved =
        shifted_timecode(layout.timecode, layout.video_rate, piece.start.pts);
    const QString code = moved.value_or(QString());
    QStringList args{u"-metadata"_s, u"timecode="_s + code, u"-metadata:s:v:0"_s,
                     u"timecode="_s + code};
    if (!moved && is_mov_family(extension))
        args << u"-write_tmcd"_s << u"0"_s;
    return args;
}

QStringList output_file_arguments(const QString &path)
{
    const QFileInfo file(path);
    QStringList args;
    if (file.isFile() && !file.isSymLink() && file.size() == 0)
        args << u"-truncate"_s << u"0"_s;
    return args + QStringList{u"-y"_s, absolute_path(path)};
}

QStringList inputs_read_in_turn(QStringList cmd)
{
    if (cmd.count(u"-i"_s) < 2)
        return cmd;
    for (qsizetype i = cmd.size() - 1; i >= 0; --i) {
        if (cmd[i] == u"-i"_s) {
            cmd.insert(i, u"0"_s);
            cmd.insert(i, u"-thread_queue_size"_s);
        }
    }
    return cmd;
}

QStringList matroska_speed_options(const QString &extension)
{
    const QString lower = extension.toLower();
    // Matroska's optional CRC-32 elements take a third of the muxer's time, and no
    // player needs them.
    if (lower == u".mkv" || lower == u".webm" || lower == u".mka")
        return {u"-write_crc32"_s, u"0"_s};
    return {};
}

QStringList piece_cut_arguments(const PieceCut &cut)
{
    const QString &input = cut.input;
    const PlannedPiece &piece = cut.piece;
    const InputLayout &layout = cut.layout;
    const StreamSelection &streams = cut.streams;
    const QString &output = cut.output;
    const PieceUse &use = cut.use;
    const QString lower = extension(output).toLower();
    QStringList args{u"-hide_banner"_s};
    double sought = 0;
    if (!piece.from_file_start && piece.start.dts - seek_lead_s > 0) {
        sought = piece.start.dts - seek_lead_s;
        args << u"-ss"_s << format_seconds(sought);
    }
    // The piece's length and the next piece's place depend on every picture's time.
    args << picture_time_options(input);
    args << u"-i"_s << absolute_path(input);
    // Pictures stop by their decode times (below); the sound and text run on until the last
    // picture stops being shown.
    if (piece.end)
        args << u"-to"_s << format_seconds(piece.shown_until.value_or(*piece.end) - sought);
    for (int index : streams.mapped)
        args << u"-map"_s << u"0:%1"_s.arg(index);
    // Only a run without a start after the input's start keeps them.
    if (piece.from_file_start && !use.joined)
        for (int index : streams.covers)
            args << u"-map"_s << u"0:%1"_s.arg(index);
    args << u"-c"_s << u"copy"_s;
    // Where each stream's first packet is, the filters below decide: FFmpeg's own start
    // (an output -ss) compares decode times, which containers such as Matroska do not
    // store and FFmpeg guesses differently after each seek. Copying starts with the first
    // keyframe after the seek, and the filters drop every packet before the piece. They
    // see timestamps counted from the point sought to, in the ticks the output keeps.
    const InputStream *first_video = layout.stream(layout.first_video_index());
    const std::optional<TimeBase> video_clock =
        first_video ? parse_time_base(first_video->time_base) : std::nullopt;
    // An MP4 or MOV muxer would count a coarse video clock (a phone's 1/600 s) in finer
    // ticks than the filters are told; the input's own clock keeps every time exact.
    if (is_mov_family(lower) && video_clock && video_clock->numerator == 1)
        args << u"-video_track_timescale"_s << QString::number(video_clock->denominator);
    // The piece's clock starts just before its keyframe is decoded, as if FFmpeg had
    // started there. Thresholds lie half a margin off what they separate, out of reach of
    // rounding.
    const double origin = piece.start.dts - keyframe_margin_s;
    const double first_shown = piece.start.pts - keyframe_margin_s / 2;
    for (size_t output = 0; output < streams.mapped.size(); ++output) {
        const InputStream *stream = layout.stream(streams.mapped[output]);
        if (!stream || stream->attached_picture)
            continue;
        const std::optional<double> tick = output_seconds_per_tick(*stream, lower);
        if (!tick)
            continue;
        const auto ticks = [&](double seconds) {
            return QString::number(std::llround((seconds - sought) / *tick));
        };
        QStringList drops;
        if (stream->index == layout.first_video_index()) {
            // Every picture shown before the keyframe: the pictures of the groups before it,
            // and those stored after it that belong to the group before (open GOP), which
            // could not be decoded after a join. A picture without a time goes by its
            // decode time.
            if (!piece.from_file_start)
                drops << u"not(eq(pts\\,nopts))*lt(pts\\,%1)"_s.arg(ticks(first_shown))
                      << u"eq(pts\\,nopts)*not(eq(dts\\,nopts))*lt(dts\\,%1)"_s.arg(
                             ticks(piece.start.dts - keyframe_margin_s / 2));
            // What is decoded after the last picture shown before the end is only shown
            // after it: the piece would run on past its end.
            if (piece.last_dts)
                drops << u"not(eq(dts\\,nopts))*gt(dts\\,%1)"_s.arg(
                    ticks(*piece.last_dts + keyframe_margin_s / 2));
        } else if (stream->type != u"video" && !piece.from_file_start) {
            // Sound, text and data that begin before the piece's clock, or end before its
            // first picture, belong before the piece.
            drops << u"not(eq(pts\\,nopts))*lt(pts\\,%1)"_s.arg(ticks(origin))
                  << u"not(eq(pts\\,nopts))*lt(pts+duration\\,%1)"_s.arg(ticks(first_shown));
        }
        if (!drops.isEmpty())
            args << u"-bsf:%1"_s.arg(output) << u"noise=drop="_s + drops.join(u'+');
    }
    if (!piece.from_file_start)
        args << u"-output_ts_offset"_s << format_seconds(sought - origin);
    // The input's chapters do not fit the piece; the job writes its own.
    args << u"-map_metadata"_s << u"0"_s << u"-map_chapters"_s << u"-1"_s;
    args << moved_timecode_arguments(layout, piece, lower);
    // MP4 and MOV keep the pictures on their grid with an edit list; the other
    // containers need timestamps that do not go below zero.
    if (!is_mov_family(lower))
        args << u"-avoid_negative_ts"_s << u"1"_s;
    // FFmpeg cannot read a timecode track back through a concat list, so pieces for a
    // join have none.
    if (use.joined && is_mov_family(lower) && !args.contains(u"-write_tmcd"_s))
        args << u"-write_tmcd"_s << u"0"_s;
    args << matroska_speed_options(lower);
    args << output_file_arguments(output);
    return args;
}

} // namespace trimora
