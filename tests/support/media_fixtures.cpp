#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

using Maker = FixtureMaker;

struct Recipe {
    QString name;
    Maker make;
};

// The fixtures are made with QProcess directly, not with the code under test, so that a
// fault there cannot spoil the material it is tested on.
Maker encode(const QStringList &options)
{
    return [options](const QString &target) -> QString {
        const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
        if (ffmpeg.isEmpty())
            return u"ffmpeg is not on the search path; the media tests need it"_s;
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(ffmpeg, QStringList{u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s,
                                          u"error"_s, u"-y"_s}
                                  + options + QStringList{target});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return u"ffmpeg failed: "_s + process.errorString() + u"\n"_s
                   + QString::fromUtf8(process.readAllStandardError());
        return {};
    };
}

QString fixture_path(const QString &name)
{
    return QDir(QStringLiteral(TRIMORA_TEST_CACHE_DIR)).filePath(name);
}

// The start of another fixture: a header that promises more than the file holds.
Maker truncated_copy(const QString &source_name, qint64 size)
{
    return [source_name, size](const QString &target) -> QString {
        QFile source(media_fixture(source_name));
        QFile output(target);
        if (!source.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)
            || output.write(source.read(size)) != size)
            return u"cannot copy the start of "_s + source_name;
        return {};
    };
}

// The first half of another fixture's bytes: a recording cut off while it was written,
// whose header still declares the whole length.
Maker first_half_of(const QString &source_name)
{
    return [source_name](const QString &target) -> QString {
        const QString source = media_fixture(source_name);
        return truncated_copy(source_name, QFileInfo(source).size() / 2)(target);
    };
}

// A copy of another fixture under a new name, for names whose spelling matters.
Maker copy_of(const QString &source_name)
{
    return [source_name](const QString &target) -> QString {
        if (!QFile::copy(media_fixture(source_name), target))
            return u"cannot copy "_s + source_name;
        return {};
    };
}

// The source from the time to its end, cut by stream copy as FFmpeg does by default.
Maker copy_cut(const QString &source_name, const QString &start)
{
    return [source_name, start](const QString &target) -> QString {
        return encode({u"-ss"_s, start, u"-i"_s, media_fixture(source_name), u"-c"_s, u"copy"_s})(
            target);
    };
}

// H.264 + AAC, 320x180 at 25 fps, a keyframe every 2 s exactly (the keyframe probe and the
// cut tests rely on that); the container follows from the target's extension.
Maker h264_aac(const QString &pattern, int seconds, int frequency_hz,
               const QStringList &more_options = {})
{
    return encode(QStringList{u"-f"_s,
                              u"lavfi"_s,
                              u"-i"_s,
                              u"%1=size=320x180:rate=25:duration=%2"_s.arg(pattern).arg(seconds),
                              u"-f"_s,
                              u"lavfi"_s,
                              u"-i"_s,
                              u"sine=frequency=%1:duration=%2"_s.arg(frequency_hz).arg(seconds),
                              u"-c:v"_s,
                              u"libx264"_s,
                              u"-preset"_s,
                              u"ultrafast"_s,
                              u"-pix_fmt"_s,
                              u"yuv420p"_s,
                              u"-g"_s,
                              u"50"_s,
                              u"-keyint_min"_s,
                              u"50"_s,
                              u"-sc_threshold"_s,
                              u"0"_s,
                              u"-c:a"_s,
                              u"aac"_s}
                  + more_options);
}

// 2 s of 160x90 picture at 25 fps and a tone at the sample rate, fast to make; the
// options choose the codecs and whatever sets a file of a pair apart.
Maker small_av(int sample_rate_hz, const QStringList &options)
{
    return encode(QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s,
                              u"testsrc2=size=160x90:rate=25:duration=2"_s, u"-f"_s, u"lavfi"_s,
                              u"-i"_s,
                              u"sine=frequency=440:duration=2:sample_rate=%1"_s.arg(sample_rate_hz)}
                  + options);
}

// H.264 (4:2:0 unless the options say otherwise) with stereo AAC.
Maker small_h264_aac(int sample_rate_hz, const QStringList &options = {})
{
    return small_av(sample_rate_hz,
                    QStringList{u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s,
                                u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-ac"_s, u"2"_s}
                        + options);
}

Maker bframes40()
{
    return encode({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=40"_s,
                   u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=40"_s, u"-c:v"_s,
                   u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-g"_s, u"75"_s, u"-c:a"_s,
                   u"aac"_s});
}

const std::vector<Recipe> &recipes()
{
    static const std::vector<Recipe> table{
        {u"gop2.mp4"_s, h264_aac(u"testsrc2"_s, 6, 440)},
        {u"gop2.mkv"_s, h264_aac(u"testsrc2"_s, 6, 440)},
        {u"gop2.mov"_s, h264_aac(u"testsrc2"_s, 6, 440)},
        // gop2.mp4 starting 3 s late (an edit list), whose keyframe index is read again
        // once its start is known.
        {u"gop2_late.mp4"_s,
         [](const QString &target) {
             return encode({u"-i"_s, media_fixture(u"gop2.mp4"_s), u"-c"_s, u"copy"_s,
                            u"-output_ts_offset"_s, u"3"_s})(target);
         }},
        // With a timecode track: its one sample comes again after every seek.
        {u"gop2_tc.mov"_s, h264_aac(u"testsrc2"_s, 6, 440, {u"-timecode"_s, u"01:00:00:00"_s})},
        {u"gop2.ts"_s, h264_aac(u"testsrc2"_s, 6, 440)},
        // Another picture and tone with the same stream properties as gop2.mp4.
        {u"gop2_b.mp4"_s, h264_aac(u"testsrc"_s, 4, 880)},
        {u"long12.mp4"_s, h264_aac(u"testsrc2"_s, 12, 440)},
        // An upper-case extension, which the names the jobs build must keep.
        {u"Clip.MP4"_s, copy_of(u"gop2.mp4"_s)},
        // MPEG program stream with MPEG-2 video and MP2 audio.
        {u"gop2.mpg"_s,
         encode({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=6"_s,
                 u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=6"_s, u"-c:v"_s,
                 u"mpeg2video"_s, u"-g"_s, u"50"_s, u"-c:a"_s, u"mp2"_s})},
        // One keyframe at the start and none after it.
        {u"single_keyframe.mp4"_s,
         encode({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=3"_s,
                 u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                 u"-g"_s, u"1000"_s, u"-sc_threshold"_s, u"0"_s, u"-an"_s})},
        {u"audio_only.m4a"_s, encode({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                      u"sine=frequency=440:duration=2"_s, u"-c:a"_s, u"aac"_s})},
        // Pairs for the merge check: each file differs from av48.* in one property.
        {u"av48.mp4"_s, small_h264_aac(48000)},
        {u"av44.mp4"_s, small_h264_aac(44100)},
        // Differs only in bit rates and metadata, which a join does not depend on.
        {u"av48_other.mp4"_s,
         small_h264_aac(48000, {u"-b:v"_s, u"60k"_s, u"-b:a"_s, u"48k"_s, u"-metadata"_s,
                                u"title=Other"_s, u"-metadata:s:a:0"_s, u"language=fra"_s})},
        {u"av48_422.mp4"_s, small_h264_aac(48000, {u"-pix_fmt"_s, u"yuv422p"_s})},
        {u"av48_two_audio.mp4"_s,
         small_h264_aac(48000, {u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s, u"-map"_s, u"1:a"_s})},
        // Another track time scale than the muxer picks for 25 fps.
        {u"av48_90k.mp4"_s, small_h264_aac(48000, {u"-video_track_timescale"_s, u"90000"_s})},
        {u"av48.mkv"_s, small_h264_aac(48000)},
        {u"av48_mono.mkv"_s, small_h264_aac(48000, {u"-ac"_s, u"1"_s})},
        {u"av48_mp3.mkv"_s, small_h264_aac(48000, {u"-c:a"_s, u"libmp3lame"_s})},
        {u"mp2_48.ts"_s, small_av(48000, {u"-c:v"_s, u"mpeg2video"_s, u"-c:a"_s, u"mp2"_s})},
        {u"mp2_44.ts"_s, small_av(44100, {u"-c:v"_s, u"mpeg2video"_s, u"-c:a"_s, u"mp2"_s})},
        // Pieces cut by stream copy from a file with B-frames: their first packets lie
        // before their start, hidden by an edit list, so a join overlaps them.
        {u"bframes6.mp4"_s,
         encode({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=6"_s,
                 u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=6:sample_rate=48000"_s,
                 u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-g"_s, u"50"_s, u"-c:a"_s,
                 u"aac"_s})},
        // Long enough for reads around points far apart; B-frames reorder the pictures.
        {u"bframes40.mp4"_s, bframes40()},
        {u"bframes40.ts"_s, bframes40()},
        // Open GOPs (a recovery-point I picture every second) with big pictures: grain
        // kept at high quality, as in a film scan.
        {u"open_gop_grain.mp4"_s,
         encode({u"-f"_s, u"lavfi"_s, u"-i"_s,
                 u"testsrc2=size=160x120:rate=25:duration=6,noise=alls=60:allf=t+u"_s, u"-c:v"_s,
                 u"libx264"_s, u"-preset"_s, u"veryfast"_s, u"-crf"_s, u"4"_s, u"-g"_s, u"25"_s,
                 u"-sc_threshold"_s, u"0"_s, u"-x264-params"_s, u"open-gop=1"_s, u"-pix_fmt"_s,
                 u"yuv420p"_s})},
        {u"copy_cut_a.mp4"_s, copy_cut(u"bframes6.mp4"_s, u"1.3"_s)},
        {u"copy_cut_b.mp4"_s, copy_cut(u"bframes6.mp4"_s, u"3.1"_s)},
        // A name and a title that read like FFmpeg's failure words.
        {u"Conversion failed.mp4"_s,
         [](const QString &target) {
             return encode({u"-i"_s, media_fixture(u"gop2.mp4"_s), u"-c"_s, u"copy"_s,
                            u"-metadata"_s, u"title=Input/output error"_s})(target);
         }},
        {u"half12.mkv"_s, first_half_of(u"long12.mkv"_s)},
        // Its index first, so that the index promises packets the data no longer holds.
        {u"long12_faststart.mp4"_s,
         [](const QString &target) {
             return encode({u"-i"_s, media_fixture(u"long12.mp4"_s), u"-c"_s, u"copy"_s,
                            u"-movflags"_s, u"+faststart"_s})(target);
         }},
        {u"half12.mp4"_s, first_half_of(u"long12_faststart.mp4"_s)},
        {u"long12.mkv"_s, h264_aac(u"testsrc2"_s, 12, 440)},
        // Without its index, which the encoder writes at the end.
        {u"broken.mp4"_s, truncated_copy(u"gop2.mp4"_s, 1024)},
    };
    return table;
}

} // namespace

QString media_fixture(const QString &name)
{
    const auto recipe = std::find_if(recipes().begin(), recipes().end(),
                                     [&](const Recipe &entry) { return entry.name == name; });
    if (recipe == recipes().end()) {
        ADD_FAILURE() << "no recipe for the media fixture " << name.toStdString();
        return fixture_path(name);
    }
    return cached_fixture(name, recipe->make);
}

QString cached_fixture(const QString &name, const FixtureMaker &make)
{
    const QString path = fixture_path(name);
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(QFileInfo(path).path());
    // Test programs run side by side: one makes the fixture while the others wait for it.
    QLockFile lock(path + u".lock"_s);
    lock.setStaleLockTime(0);
    lock.lock();
    if (QFileInfo::exists(path))
        return path;
    // The fixture appears under its name only when complete: it is written under another
    // name and renamed into place, which replaces atomically.
    const QFileInfo target(path);
    const QString temporary = target.dir().filePath(
        u"partial-%1-"_s.arg(QCoreApplication::applicationPid()) + target.fileName());
    if (const QString problem = make(temporary); !problem.isEmpty()) {
        QFile::remove(temporary);
        ADD_FAILURE() << "cannot make the media fixture " << name.toStdString() << ": "
                      << problem.toStdString();
        return path;
    }
    std::error_code error;
    std::filesystem::rename(temporary.toStdU16String(), path.toStdU16String(), error);
    if (error) {
        QFile::remove(temporary);
        if (!QFileInfo::exists(path))
            ADD_FAILURE() << "cannot put the media fixture " << name.toStdString()
                          << " in place: " << error.message();
    }
    return path;
}

} // namespace trimora
