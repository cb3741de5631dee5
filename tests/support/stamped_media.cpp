#include "support/stamped_media.h"

#include "support/media_checks.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// Bumped whenever a recipe changes, so that a build tree's cache never serves an old file.
const QString cache_folder = u"stamped-v1/"_s;
// The same for what is read from each file (its keyframes, pictures and clicks).
const QString facts_suffix = u".facts-v2"_s;

// The stamp: 20 blocks across the top, as tall as two blocks are wide; blocks 0-11 hold the
// bits of the frame number, blocks 12-19 the inverse of bits 0-7, so that a broken picture
// reads as unreadable instead of as another frame.
constexpr int stamp_blocks = 20;
constexpr int number_bits = 12;

struct ToolRun {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

ToolRun run_tool(const QString &name, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(real_tool(name), arguments);
    ToolRun run;
    run.ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
             && process.exitCode() == 0;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString run_ffmpeg(const QStringList &arguments)
{
    if (real_tool(u"ffmpeg"_s).isEmpty())
        return u"ffmpeg is not on the search path; the media tests need it"_s;
    const ToolRun run = run_tool(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-hide_banner"_s,
                                                          u"-loglevel"_s, u"error"_s, u"-y"_s}
                                                  + arguments);
    if (!run.ok)
        return u"ffmpeg "_s + arguments.join(u' ') + u" failed:\n"_s + QString::fromUtf8(run.err);
    return {};
}

// What a stamped encode holds besides its picture.
struct Sources {
    int seconds = 12;
    int width = 320;
    int height = 240;
    // Switch the picture to its negative at irregular times, so that encoders with scene
    // detection put I-frames there.
    bool scene_switches = true;
    int audio_tracks = 1;
    int subtitle_tracks = 0;
    bool font = false;
    bool chapters = false;
    // The frame rate, as FFmpeg reads it.
    QString rate = u"25"_s;
    // When the picture switches to its negative; empty: the usual two switches.
    QString scenes = {};
    // A phone's variable frame rate: half the rate from 20 to 30 s, every picture up to
    // 8 ms early or late, on a 1/600 s clock.
    bool variable_rate = false;
    // Six channels in the first audio track.
    bool surround = false;
};

QString stamp_graph(const Sources &s)
{
    const int block = s.width / stamp_blocks;
    const int stamp_height = 2 * block;
    const QString bit = u"mod(floor(N/pow(2,floor(X/%1)%2)),2)"_s.arg(block);
    const QString scenes =
        s.scenes.isEmpty() ? u"between(t,2.3,5.9)+between(t,9.1,13.7)"_s : s.scenes;
    const QString picture = u"testsrc2=s=%1x%2:r=%3:d=%4"_s.arg(s.width)
                                .arg(s.height - stamp_height)
                                .arg(s.rate)
                                .arg(s.seconds)
                            + (s.scene_switches ? u",negate=enable='%1'"_s.arg(scenes) : QString());
    const QString variable =
        s.variable_rate ? u",select='not(between(t\\,20\\,30))+not(mod(n\\,2))',settb=1/600,"
                          "setpts='(T+0.008*(2*random(1)-1))/TB'"_s
                        : QString();
    // The stamp is drawn in 8 bits whatever the encoder takes, so that its levels hold.
    return u"color=c=black:s=%1x%2:r=%3:d=%4,format=yuv420p,"_s.arg(s.width)
               .arg(stamp_height)
               .arg(s.rate)
               .arg(s.seconds)
           + u"geq=lum='if(lt(floor(X/%1),%2),16+219*%3,235-219*%4)':cb=128:cr=128[stamp];"_s
                 .arg(block)
                 .arg(number_bits)
                 .arg(bit.arg(QString()), bit.arg(u"-%1"_s.arg(number_bits)))
           + picture + u"[picture];[stamp][picture]vstack"_s + variable + u"[v]"_s;
}

QString subtitle_text(int seconds, const QString &word)
{
    QString text;
    for (int cue = 0; 2 * cue + 1 < seconds; ++cue)
        text += u"%1\n00:00:%2,000 --> 00:00:%3,500\n%4 %5\n\n"_s.arg(cue + 1)
                    .arg(2 * cue, 2, 10, QLatin1Char('0'))
                    .arg(2 * cue + 1, 2, 10, QLatin1Char('0'))
                    .arg(word)
                    .arg(cue + 1);
    return text;
}

bool write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Encodes the stamped picture and clicking audio with the codec options given; side files
// (subtitles, font, chapters) are written beside the target and removed afterwards.
FixtureMaker encode_stamped(const Sources &s, const QStringList &codec_options,
                            const std::function<QString(const QString &)> &finish = {})
{
    return [s, codec_options, finish](const QString &target) -> QString {
        QStringList inputs;
        QStringList maps{u"-map"_s, u"[v]"_s};
        QStringList side_files;
        int input = 0;
        for (int track = 0; track < s.audio_tracks; ++track) {
            const QString click = u"0.8*sin(2*PI*%1*t)*lt(mod(t,1),0.02)"_s.arg(1000 + 500 * track);
            const int channels = s.surround && track == 0 ? 6 : 2;
            inputs << u"-f"_s << u"lavfi"_s << u"-i"_s
                   << u"aevalsrc='%1':s=48000:d=%2%3"_s.arg(QStringList(channels, click).join(u'|'))
                          .arg(s.seconds)
                          .arg(channels == 6 ? u":channel_layout=5.1"_s : QString());
            maps << u"-map"_s << u"%1:a"_s.arg(input++);
        }
        const QStringList languages{u"eng"_s, u"deu"_s};
        for (int track = 0; track < s.subtitle_tracks; ++track) {
            const QString file = target + u".%1.srt"_s.arg(track);
            side_files << file;
            if (!write_file(file, subtitle_text(s.seconds, languages[track]).toUtf8()))
                return u"cannot write "_s + file;
            inputs << u"-i"_s << file;
            maps << u"-map"_s << u"%1:s"_s.arg(input++) << u"-metadata:s:s:%1"_s.arg(track)
                 << u"language="_s + languages[track];
        }
        if (s.chapters) {
            const QString file = target + u".chapters.txt"_s;
            side_files << file;
            QString text = u";FFMETADATA1\n"_s;
            for (int n = 0; n < 3; ++n)
                text += u"[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=Source %3\n"_s
                            .arg(n * s.seconds * 1000 / 3)
                            .arg((n + 1) * s.seconds * 1000 / 3)
                            .arg(n + 1);
            if (!write_file(file, text.toUtf8()))
                return u"cannot write "_s + file;
            inputs << u"-i"_s << file;
            maps << u"-map_chapters"_s << QString::number(input++);
        }
        if (s.font) {
            QString font = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_s;
            if (!QFileInfo::exists(font)) {
                font = target + u".font.ttf"_s;
                side_files << font;
                if (!write_file(font, QByteArray(2048, 'f')))
                    return u"cannot write "_s + font;
            }
            maps << u"-attach"_s << font << u"-metadata:s:t"_s
                 << u"mimetype=application/x-truetype-font"_s;
        }
        const QString problem = run_ffmpeg(QStringList{u"-filter_complex"_s, stamp_graph(s)}
                                           + inputs + maps + codec_options + QStringList{target});
        for (const QString &file : side_files)
            QFile::remove(file);
        return problem.isEmpty() && finish ? finish(target) : problem;
    };
}

// Sets the display matrix of the first track (the video) to a quarter turn, as a phone held
// upright writes it: FFmpeg 5.1 has no option that writes one.
QString turned_upright(const QString &target)
{
    QFile file(target);
    if (!file.open(QIODevice::ReadWrite))
        return u"cannot open "_s + target;
    const QByteArray content = file.readAll();
    const qsizetype box = content.indexOf("tkhd");
    // Version 0: flags, two times, track id, reserved, duration, reserved, layer, group,
    // volume, reserved, then the matrix of nine 32-bit numbers.
    const qsizetype matrix = box + 4 + 4 + 5 * 4 + 8 + 4 * 2;
    if (box < 0 || content.at(box + 4) != 0 || matrix + 44 > content.size())
        return u"no track header of version 0 in "_s + target;
    const qint32 height = qFromBigEndian<qint32>(content.constData() + matrix + 40) >> 16;
    const qint32 values[9] = {0, 0x10000, 0, -0x10000, 0, 0, height << 16, 0, 0x40000000};
    QByteArray bytes(36, 0);
    for (int i = 0; i < 9; ++i)
        qToBigEndian<qint32>(values[i], bytes.data() + 4 * i);
    if (!file.seek(matrix) || file.write(bytes) != bytes.size())
        return u"cannot write the rotation into "_s + target;
    return {};
}

// Adds a cover picture as web downloaders do: a still encoded as MJPEG, muxed after the
// other streams and marked as attached.
QString with_cover(const QString &target)
{
    const QString plain = target + u".plain.mp4"_s;
    const QString cover = target + u".cover.jpg"_s;
    QFile::remove(plain);
    if (!QFile::rename(target, plain))
        return u"cannot rename "_s + target;
    QString problem = run_ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=orange:s=200x200"_s,
                                  u"-frames:v"_s, u"1"_s, u"-c:v"_s, u"mjpeg"_s, cover});
    if (problem.isEmpty())
        problem =
            run_ffmpeg({u"-i"_s, plain, u"-i"_s, cover, u"-map"_s, u"0"_s, u"-map"_s, u"1"_s,
                        u"-c"_s, u"copy"_s, u"-disposition:v:1"_s, u"attached_pic"_s, target});
    QFile::remove(plain);
    QFile::remove(cover);
    return problem;
}

// A stream copy of another kind into another container.
FixtureMaker remux_of(const QString &kind, const QStringList &options = {})
{
    return [kind, options](const QString &target) -> QString {
        return run_ffmpeg(
            QStringList{u"-i"_s, stamped_fixture(kind), u"-map"_s, u"0"_s, u"-c"_s, u"copy"_s}
            + options + QStringList{target});
    };
}

// An MP4 that starts between keyframes: FFmpeg's stream copy from -ss keeps the packets
// from the keyframe before and writes an edit list that hides them.
FixtureMaker hidden_start(const Sources &s, const QStringList &codec_options, double hidden_s)
{
    return [s, codec_options, hidden_s](const QString &target) -> QString {
        const QString whole = target + u".whole.mp4"_s;
        QString problem = encode_stamped(s, codec_options)(whole);
        if (problem.isEmpty())
            problem = run_ffmpeg({u"-ss"_s, QString::number(hidden_s), u"-i"_s, whole, u"-map"_s,
                                  u"0"_s, u"-c"_s, u"copy"_s, target});
        QFile::remove(whole);
        return problem;
    };
}

struct Kind {
    QString name;
    QStringList encoders;
    FixtureMaker make;
    // Pictures per second of source time (stamp N is shown at N / rate, give or take a
    // phone's jitter).
    double rate = stamped_fps;
};

QStringList x264_defaults()
{
    return {u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s};
}

QStringList mpeg2_video()
{
    // A broadcast or DVD style GOP: 15 pictures with B-frames, open by default.
    return {u"-c:v"_s, u"mpeg2video"_s, u"-b:v"_s, u"1500k"_s, u"-g"_s, u"15"_s, u"-bf"_s, u"2"_s};
}

// Scene switches over a minute, far enough apart for x264 to make keyframes of them.
const QString long_scenes = u"between(t,2.3,5.9)+between(t,9.1,13.7)+between(t,30.3,33.1)+"
                            "between(t,47.9,51.5)"_s;

const std::vector<Kind> &kinds()
{
    const QStringList aac{u"-c:a"_s, u"aac"_s};
    static const std::vector<Kind> table{
        // x264 defaults: B-frames, keyint 250, I-frames where the scene switches.
        {u"x264_scenecut.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({.seconds = 16}, x264_defaults() + aac)},
        {u"x264_opengop.mkv"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({.seconds = 16},
                        x264_defaults() + QStringList{u"-x264-params"_s, u"open-gop=1"_s} + aac)},
        // x264 periodic intra refresh: an IDR at the start and one forced at 11 s (as at a
        // broadcaster's splice point), between them recovery points whose P pictures a
        // column of intra blocks rebuilds over the next pictures.
        {u"intra_refresh.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({.seconds = 20, .scene_switches = false},
                        x264_defaults()
                            + QStringList{u"-x264-params"_s, u"intra-refresh=1:keyint=60"_s,
                                          u"-force_key_frames"_s, u"11"_s}
                            + aac)},
        // x265 defaults: CRA pictures, open GOPs.
        {u"x265.mp4"_s,
         {u"libx265"_s, u"aac"_s},
         encode_stamped({.seconds = 16},
                        QStringList{u"-c:v"_s, u"libx265"_s, u"-tag:v"_s, u"hvc1"_s,
                                    u"-x265-params"_s, u"log-level=error"_s}
                            + aac)},
        {u"x265_10bit.mkv"_s,
         {u"libx265"_s, u"flac"_s},
         encode_stamped({.seconds = 14},
                        {u"-c:v"_s, u"libx265"_s, u"-pix_fmt"_s, u"yuv420p10le"_s,
                         u"-x265-params"_s, u"log-level=error"_s, u"-c:a"_s, u"flac"_s})},
        {u"vp9.webm"_s,
         {u"libvpx-vp9"_s, u"libopus"_s},
         encode_stamped({.seconds = 12},
                        {u"-c:v"_s, u"libvpx-vp9"_s, u"-b:v"_s, u"0"_s, u"-crf"_s, u"32"_s,
                         u"-row-mt"_s, u"1"_s, u"-cpu-used"_s, u"5"_s, u"-c:a"_s, u"libopus"_s})},
        {u"vp9.mkv"_s, {u"libvpx-vp9"_s, u"libopus"_s}, remux_of(u"vp9.webm"_s)},
        // Broadcast: MPEG-2 video with two MP2 audio tracks.
        {u"mpeg2_broadcast.ts"_s,
         {u"mpeg2video"_s, u"mp2"_s},
         encode_stamped({.seconds = 12, .audio_tracks = 2},
                        mpeg2_video()
                            + QStringList{u"-c:a"_s, u"mp2"_s, u"-b:a"_s, u"192k"_s,
                                          u"-metadata:s:a:0"_s, u"language=eng"_s,
                                          u"-metadata:s:a:1"_s, u"language=deu"_s})},
        {u"h264.ts"_s, {u"libx264"_s, u"aac"_s}, encode_stamped({}, x264_defaults() + aac)},
        // AVCHD style: H.264 with AC-3 in a BDAV stream.
        {u"h264.m2ts"_s,
         {u"libx264"_s, u"ac3"_s},
         encode_stamped({}, x264_defaults() + QStringList{u"-c:a"_s, u"ac3"_s})},
        // DVD video with MP2 audio (FFmpeg's program stream demuxer misreads the end of an
        // AC-3 track of its own making, which would fail the clean-decoding check).
        {u"dvd.vob"_s,
         {u"mpeg2video"_s, u"mp2"_s},
         encode_stamped({}, mpeg2_video() + QStringList{u"-c:a"_s, u"mp2"_s, u"-f"_s, u"vob"_s})},
        {u"capture.mpg"_s,
         {u"mpeg2video"_s, u"mp2"_s},
         encode_stamped({}, mpeg2_video() + QStringList{u"-c:a"_s, u"mp2"_s})},
        // Xvid with its own defaults apart from a 10 s keyframe limit, as capture tools set.
        {u"xvid.avi"_s,
         {u"libxvid"_s, u"libmp3lame"_s},
         encode_stamped({}, {u"-c:v"_s, u"libxvid"_s, u"-q:v"_s, u"4"_s, u"-g"_s, u"250"_s,
                             u"-c:a"_s, u"libmp3lame"_s})},
        // A phone clip held upright: timecode track, rotation and the global metadata phones
        // write.
        {u"phone.mov"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({},
                        x264_defaults() + aac
                            + QStringList{u"-timecode"_s, u"01:00:00:00"_s, u"-metadata"_s,
                                          u"title=Harbour walk"_s, u"-metadata"_s,
                                          u"creation_time=2024-05-01T10:00:00Z"_s, u"-metadata"_s,
                                          u"make=Stampmaker"_s, u"-metadata"_s,
                                          u"model=Stamp One"_s},
                        turned_upright)},
        // A web download: H.264 and AAC with an embedded cover picture.
        {u"cover.mp4"_s,
         {u"libx264"_s, u"aac"_s, u"mjpeg"_s},
         encode_stamped({}, x264_defaults() + aac, with_cover)},
        // A camera or editing file: ProRes and PCM with a timecode track.
        {u"prores_tc.mov"_s,
         {u"prores_ks"_s, u"pcm_s16le"_s},
         encode_stamped({}, {u"-c:v"_s, u"prores_ks"_s, u"-c:a"_s, u"pcm_s16le"_s, u"-timecode"_s,
                             u"01:00:00:00"_s})},
        // 16 s encoded with keyframes at 0 and 10 s; the first 4 s hidden by an edit list.
        {u"editlist.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         hidden_start({.seconds = 16, .scene_switches = false}, x264_defaults() + aac, 4)},
        // A keyframe every 10 s exactly, 60 s long at a tiny size.
        {u"gop10.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({.seconds = 60, .width = 160, .height = 120, .scene_switches = false},
                        x264_defaults()
                            + QStringList{u"-g"_s, u"250"_s, u"-keyint_min"_s, u"250"_s,
                                          u"-sc_threshold"_s, u"0"_s}
                            + aac)},
        // The same without B-frames: no picture is shown later than it is decoded.
        {u"gop10_ip.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({.seconds = 60, .width = 160, .height = 120, .scene_switches = false},
                        x264_defaults()
                            + QStringList{u"-g"_s, u"250"_s, u"-keyint_min"_s, u"250"_s,
                                          u"-sc_threshold"_s, u"0"_s, u"-bf"_s, u"0"_s}
                            + aac)},
        {u"mjpeg.avi"_s,
         {u"mjpeg"_s, u"pcm_s16le"_s},
         encode_stamped({}, {u"-c:v"_s, u"mjpeg"_s, u"-q:v"_s, u"4"_s, u"-pix_fmt"_s, u"yuvj420p"_s,
                             u"-c:a"_s, u"pcm_s16le"_s})},
        // Two audio tracks, two SRT subtitle tracks, a font and chapters of its own.
        {u"multi.mkv"_s,
         {u"libx264"_s, u"aac"_s, u"ac3"_s, u"srt"_s},
         encode_stamped(
             {.audio_tracks = 2, .subtitle_tracks = 2, .font = true, .chapters = true},
             x264_defaults()
                 + QStringList{u"-c:a:0"_s, u"aac"_s, u"-c:a:1"_s, u"ac3"_s, u"-c:s"_s, u"srt"_s})},
        {u"movtext.mp4"_s,
         {u"libx264"_s, u"aac"_s, u"mov_text"_s},
         encode_stamped({.subtitle_tracks = 1},
                        x264_defaults() + aac + QStringList{u"-c:s"_s, u"mov_text"_s})},
        // x264 defaults over a minute: scene-cut keyframes and GOPs up to 10 s, with the
        // tracks of a typical download: AC-3 5.1 beside AAC, SRT and ASS subtitles, a font
        // and chapters.
        {u"x264_longgop.mkv"_s,
         {u"libx264"_s, u"aac"_s, u"ac3"_s, u"srt"_s, u"ass"_s},
         encode_stamped({.seconds = 60,
                         .audio_tracks = 2,
                         .subtitle_tracks = 2,
                         .font = true,
                         .chapters = true,
                         .scenes = long_scenes,
                         .surround = true},
                        x264_defaults()
                            + QStringList{u"-crf"_s, u"23"_s, u"-c:a:0"_s, u"ac3"_s, u"-c:a:1"_s,
                                          u"aac"_s, u"-c:s:0"_s, u"srt"_s, u"-c:s:1"_s, u"ass"_s})},
        // A film rip: 23.976 fps, AC-3 5.1 and AAC, ASS subtitles, chapters.
        {u"x264_rip.mkv"_s,
         {u"libx264"_s, u"aac"_s, u"ac3"_s, u"ass"_s},
         encode_stamped(
             {.seconds = 40,
              .audio_tracks = 2,
              .subtitle_tracks = 1,
              .chapters = true,
              .rate = u"24000/1001"_s,
              .scenes = long_scenes,
              .surround = true},
             x264_defaults()
                 + QStringList{u"-c:a:0"_s, u"ac3"_s, u"-c:a:1"_s, u"aac"_s, u"-c:s"_s, u"ass"_s}),
         24000.0 / 1001.0},
        // A phone's variable frame rate on a 1/600 s clock.
        {u"vfr_phone.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped(
             {.seconds = 40, .rate = u"30"_s, .scenes = long_scenes, .variable_rate = true},
             x264_defaults() + aac
                 + QStringList{u"-fps_mode"_s, u"passthrough"_s, u"-enc_time_base"_s, u"-1"_s,
                               u"-video_track_timescale"_s, u"600"_s}),
         30.0},
        // NTSC DVD-style program stream: 29.97 fps, GOP 15 with two B-frames, MP2.
        {u"ntsc.mpg"_s,
         {u"mpeg2video"_s, u"mp2"_s},
         encode_stamped({.seconds = 45, .rate = u"30000/1001"_s, .scenes = long_scenes},
                        {u"-c:v"_s, u"mpeg2video"_s, u"-b:v"_s, u"800k"_s, u"-g"_s, u"15"_s,
                         u"-bf"_s, u"2"_s, u"-c:a"_s, u"mp2"_s}),
         30000.0 / 1001.0},
        // An MP4 already cut by stream copy at 7.3 s, 7.3 s after its keyframe: an edit
        // list hides the lead-in.
        {u"precut.mp4"_s,
         {u"libx264"_s, u"aac"_s},
         hidden_start({.seconds = 42, .scene_switches = false}, x264_defaults() + aac, 7.3)},
        // Timestamps that start at 10 h.
        {u"offset10h.ts"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({},
                        x264_defaults() + aac + QStringList{u"-output_ts_offset"_s, u"36000"_s})},
        // The 33-bit timestamps wrap about 6 s into the file (2^33 / 90 kHz = 95443.72 s,
        // less the muxer's 1.4 s delay).
        {u"wrap.ts"_s,
         {u"libx264"_s, u"aac"_s},
         encode_stamped({},
                        x264_defaults() + aac + QStringList{u"-output_ts_offset"_s, u"95436.3"_s})},
    };
    return table;
}

const Kind *find_kind(const QString &name)
{
    const auto found = std::find_if(kinds().begin(), kinds().end(),
                                    [&](const Kind &kind) { return kind.name == name; });
    return found == kinds().end() ? nullptr : &*found;
}

const std::set<QString> &available_encoders()
{
    static const std::set<QString> encoders = [] {
        std::set<QString> names;
        const ToolRun run = run_tool(u"ffmpeg"_s, {u"-hide_banner"_s, u"-encoders"_s});
        // Lines like " V....D libx264              libx264 H.264 ...".
        static const QRegularExpression line(u"^ [VAS][A-Z.]{5} (\\S+)"_s);
        for (const QString &text : QString::fromUtf8(run.out).split(u'\n'))
            if (const auto match = line.match(text); match.hasMatch())
                names.insert(match.captured(1));
        return names;
    }();
    return encoders;
}

QMap<QString, QString> read_tags(const QJsonObject &object)
{
    QMap<QString, QString> tags;
    const QJsonObject json = object.value(u"tags"_s).toObject();
    for (auto it = json.begin(); it != json.end(); ++it)
        tags.insert(it.key().toLower(), it.value().toString());
    return tags;
}

double json_number(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString().toDouble();
}

} // namespace

QStringList stamped_kinds()
{
    QStringList names;
    for (const Kind &kind : kinds())
        names << kind.name;
    return names;
}

QStringList missing_encoders(const QString &kind)
{
    const Kind *found = find_kind(kind);
    QStringList missing;
    if (!found)
        return missing;
    for (const QString &encoder : found->encoders)
        if (!available_encoders().count(encoder))
            missing << encoder;
    return missing;
}

QString stamped_fixture(const QString &kind)
{
    const Kind *found = find_kind(kind);
    if (!found) {
        ADD_FAILURE() << "no stamped fixture kind " << kind.toStdString();
        return {};
    }
    return cached_fixture(cache_folder + kind, found->make);
}

QStringList FileFacts::stream_list() const
{
    QStringList list;
    for (const StreamFacts &stream : streams)
        list << stream.type + u':' + stream.codec
                    + (stream.cover_picture ? u":cover"_s : QString());
    return list;
}

FileFacts probe_file(const QString &file)
{
    const ToolRun run =
        run_tool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_format"_s, u"-show_streams"_s,
                                u"-show_chapters"_s, u"-of"_s, u"json"_s, file});
    if (!run.ok)
        ADD_FAILURE() << "ffprobe cannot read " << file.toStdString() << ": "
                      << run.err.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(run.out).object();
    FileFacts facts;
    const QJsonObject format = document.value(u"format"_s).toObject();
    facts.start_time = json_number(format, u"start_time"_s);
    facts.duration = json_number(format, u"duration"_s);
    facts.tags = read_tags(format);
    for (const QJsonValue &value : document.value(u"streams"_s).toArray()) {
        const QJsonObject stream = value.toObject();
        StreamFacts entry{stream.value(u"codec_type"_s).toString(),
                          stream.value(u"codec_name"_s).toString(), read_tags(stream), std::nullopt,
                          stream.value(u"disposition"_s).toObject().value(u"attached_pic"_s).toInt()
                              != 0};
        for (const QJsonValue &side_data : stream.value(u"side_data_list"_s).toArray())
            if (side_data.toObject().contains(u"rotation"_s))
                entry.rotation = side_data.toObject().value(u"rotation"_s).toInt();
        if (entry.type == u"video" && facts.width == 0)
            facts.width = stream.value(u"width"_s).toInt();
        facts.streams.push_back(entry);
    }
    for (const QJsonValue &value : document.value(u"chapters"_s).toArray()) {
        const QJsonObject chapter = value.toObject();
        facts.chapters.push_back({json_number(chapter, u"start_time"_s),
                                  json_number(chapter, u"end_time"_s),
                                  read_tags(chapter).value(u"title"_s)});
    }
    return facts;
}

std::vector<double> keyframe_times(const QString &file, double start_time)
{
    // An MPEG program stream stores no time on some pictures. With B-frames an I picture
    // is shown later than it is decoded: when the next I or P picture is decoded, which
    // is the time FFmpeg gives it when asked to make up missing ones (and the time its
    // decoder shows it at). Its decode time would place it a few pictures early.
    const auto list = [&](bool made_up_times) {
        QStringList arguments{u"-v"_s,  u"error"_s,         u"-select_streams"_s,
                              u"v:0"_s, u"-show_entries"_s, u"packet=pts_time,dts_time,flags"_s,
                              u"-of"_s, u"csv=p=0"_s};
        if (made_up_times)
            arguments << u"-fflags"_s << u"+genpts"_s;
        const ToolRun run = run_tool(u"ffprobe"_s, arguments << file);
        if (!run.ok)
            ADD_FAILURE() << "ffprobe cannot list the packets of " << file.toStdString();
        std::vector<QStringList> keyframes;
        for (const QString &line : QString::fromUtf8(run.out).split(u'\n')) {
            const QStringList fields = line.trimmed().split(u',');
            if (fields.size() >= 3 && fields[2].startsWith(u'K'))
                keyframes.push_back(fields);
        }
        return keyframes;
    };
    std::vector<QStringList> keyframes = list(false);
    if (std::any_of(keyframes.begin(), keyframes.end(), [](const QStringList &fields) {
            return fields[0] == u"N/A" && fields[1] != u"N/A";
        }))
        keyframes = list(true);
    std::vector<double> times;
    for (const QStringList &fields : keyframes) {
        bool ok = false;
        double time = fields[0].toDouble(&ok);
        if (!ok)
            time = fields[1].toDouble(&ok);
        if (ok)
            times.push_back(time - start_time);
    }
    std::sort(times.begin(), times.end());
    return times;
}

namespace {

QStringList decoder_options(Decoding decoding)
{
    if (decoding == Decoding::every_picture)
        return {u"-flags2"_s, u"+showall"_s};
    return {};
}

} // namespace

std::vector<double> intra_picture_times(const QString &file, double start_time)
{
    const ToolRun run = run_tool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s,
                                                u"-show_entries"_s, u"frame=pts_time,pict_type"_s,
                                                u"-of"_s, u"csv=p=0"_s, file});
    if (!run.ok)
        ADD_FAILURE() << "ffprobe cannot list the pictures of " << file.toStdString();
    std::vector<double> times;
    for (const QString &line : QString::fromUtf8(run.out).split(u'\n')) {
        const QStringList fields = line.trimmed().split(u',');
        bool ok = false;
        const double time = fields.value(0).toDouble(&ok);
        if (ok && fields.value(1) == u"I")
            times.push_back(time - start_time);
    }
    std::sort(times.begin(), times.end());
    return times;
}

StampedReading read_stamped_media(const QString &file, const FileFacts &facts, Decoding decoding)
{
    StampedReading reading;
    reading.has_audio = std::any_of(facts.streams.begin(), facts.streams.end(),
                                    [](const StreamFacts &s) { return s.type == u"audio"; });
    const int width = facts.width;
    const int block = width / stamp_blocks;
    const int stamp_height = 2 * block;
    if (block < 4) {
        ADD_FAILURE() << "no stamped video in " << file.toStdString();
        return reading;
    }
    QTemporaryDir scratch;
    const QString video_raw = scratch.filePath(u"video.gray"_s);
    const QString audio_raw = scratch.filePath(u"audio.f32"_s);
    // The pictures as stored, not turned as the display matrix says, so that the stamp stays
    // on top. The audio is laid on the video's time line from 0: silence where it starts late,
    // and samples before 0 dropped, as a player does.
    QString graph = u"[0:v:0]crop=%1:%2:0:0,showinfo[v]"_s.arg(width).arg(stamp_height);
    QStringList outputs{u"-map"_s, u"[v]"_s, u"-fps_mode"_s, u"passthrough"_s, u"-pix_fmt"_s,
                        u"gray"_s, u"-f"_s,  u"rawvideo"_s,  video_raw};
    if (reading.has_audio) {
        graph += u";[0:a:0]aresample=async=1:first_pts=0[a]"_s;
        outputs << u"-map"_s << u"[a]"_s << u"-ac"_s << u"1"_s << u"-ar"_s << u"16000"_s
                << u"-c:a"_s << u"pcm_f32le"_s << u"-f"_s << u"f32le"_s << audio_raw;
    }
    const ToolRun run = run_tool(
        u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-nostats"_s, u"-hide_banner"_s, u"-v"_s,
                                 u"info"_s, u"-noautorotate"_s}
                         + decoder_options(decoding)
                         + QStringList{u"-i"_s, file, u"-filter_complex"_s, graph} + outputs);
    if (!run.ok) {
        ADD_FAILURE() << "cannot decode " << file.toStdString() << ": " << run.err.toStdString();
        return reading;
    }
    static const QRegularExpression shown(u"\\bn:\\s*\\d+\\s+pts:\\s*-?\\d+\\s+pts_time:(\\S+)"_s);
    std::vector<double> times;
    for (auto match = shown.globalMatch(QString::fromUtf8(run.err)); match.hasNext();)
        times.push_back(match.next().captured(1).toDouble());

    QFile video(video_raw);
    const QByteArray pixels = video.open(QIODevice::ReadOnly) ? video.readAll() : QByteArray();
    const qsizetype picture_size = qsizetype(width) * stamp_height;
    if (pixels.size() != picture_size * qsizetype(times.size())) {
        ADD_FAILURE() << "decoding " << file.toStdString() << " gave " << times.size()
                      << " picture times but " << pixels.size() << " bytes of pictures";
        return reading;
    }
    for (size_t n = 0; n < times.size(); ++n) {
        const auto *picture =
            reinterpret_cast<const unsigned char *>(pixels.constData()) + n * picture_size;
        unsigned bits = 0;
        for (int k = 0; k < stamp_blocks; ++k) {
            // The middle of the block, away from edges that lossy coding smears.
            long sum = 0;
            int count = 0;
            for (int y = stamp_height / 4; y < 3 * stamp_height / 4; ++y)
                for (int x = k * block + block / 4; x < k * block + 3 * block / 4; ++x, ++count)
                    sum += picture[y * width + x];
            if (sum > 128L * count)
                bits |= 1u << k;
        }
        const unsigned number = bits & ((1u << number_bits) - 1);
        const unsigned check = (bits >> number_bits) & 0xFFu;
        const bool readable = check == (~number & 0xFFu);
        reading.frames.push_back({readable ? int(number) : -1, times[n]});
    }

    if (reading.has_audio) {
        QFile audio(audio_raw);
        const QByteArray bytes = audio.open(QIODevice::ReadOnly) ? audio.readAll() : QByteArray();
        const auto *samples = reinterpret_cast<const float *>(bytes.constData());
        const qsizetype count = bytes.size() / qsizetype(sizeof(float));
        constexpr double rate = 16000.0;
        // A click begins where the level first rises after at least 25 ms of quiet: far
        // more than the tone of a click falls quiet around its zero crossings, and less
        // than lies between the last click of a piece and a click that the sync check
        // measures in the piece after it, 0.1 s or more after its first picture.
        constexpr double quiet_s = 0.025;
        qsizetype last_loud = -1;
        for (qsizetype i = 0; i < count; ++i) {
            if (std::fabs(samples[i]) < 0.25f)
                continue;
            if (last_loud < 0 || i - last_loud > qsizetype(quiet_s * rate))
                reading.clicks.push_back(double(i) / rate);
            last_loud = i;
        }
    }
    return reading;
}

namespace {

QByteArray record_text(const std::vector<double> &keyframes, const StampedReading &reading)
{
    QByteArray text = reading.has_audio ? "audio\n" : "silent\n";
    for (const double keyframe : keyframes)
        text += "keyframe " + QByteArray::number(keyframe, 'g', 12) + '\n';
    for (const StampedFrame &frame : reading.frames)
        text += "frame " + QByteArray::number(frame.source_frame) + ' '
                + QByteArray::number(frame.time, 'g', 12) + '\n';
    for (const double click : reading.clicks)
        text += "click " + QByteArray::number(click, 'g', 12) + '\n';
    return text;
}

void parse_record_text(const QByteArray &text, StampedSource &source)
{
    const QList<QByteArray> lines = text.split('\n');
    source.reading.has_audio = lines.value(0) == "audio";
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.value(0) == "keyframe" && fields.size() == 2)
            source.keyframes.push_back(fields[1].toDouble());
        else if (fields.value(0) == "frame" && fields.size() == 3)
            source.reading.frames.push_back({fields[1].toInt(), fields[2].toDouble()});
        else if (fields.value(0) == "click" && fields.size() == 2)
            source.reading.clicks.push_back(fields[1].toDouble());
    }
}

} // namespace

StampedSource stamped_source(const QString &kind)
{
    StampedSource source;
    source.path = stamped_fixture(kind);
    if (const Kind *found = find_kind(kind))
        source.rate = found->rate;
    source.file = probe_file(source.path);
    const QString record =
        cached_fixture(cache_folder + kind + facts_suffix, [&](const QString &target) -> QString {
            const StampedReading reading = read_stamped_media(source.path, source.file);
            if (reading.frames.empty())
                return u"no stamped pictures read from "_s + source.path;
            if (!write_file(target, record_text(keyframe_times(source.path, source.file.start_time),
                                                reading)))
                return u"cannot write "_s + target;
            return {};
        });
    QFile in(record);
    if (!in.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << record.toStdString();
    else
        parse_record_text(in.readAll(), source);
    return source;
}

QStringList decode_error_lines(const QString &file, Decoding decoding)
{
    const ToolRun run =
        // Pictures pass with their own times: a rate conversion on the way to the null
        // output would complain of rounded millisecond times, which is no decoding fault.
        run_tool(u"ffmpeg"_s,
                 QStringList{u"-nostdin"_s, u"-hide_banner"_s, u"-v"_s, u"error"_s}
                     + decoder_options(decoding)
                     + QStringList{u"-i"_s, file, u"-fps_mode"_s, u"passthrough"_s,
                                   u"-enc_time_base"_s, u"-1"_s, u"-f"_s, u"null"_s, u"-"_s});
    QStringList lines;
    for (const QString &line : QString::fromUtf8(run.err).split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines << line;
    if (!run.ok && lines.isEmpty())
        lines << u"ffmpeg ended with a failure"_s;
    return lines;
}

} // namespace trimora::test
