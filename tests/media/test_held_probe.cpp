/*
 * Checks a probe whose FFprobe run starts before its file is written and reads the file when told
 * to. HeldProbe::start takes the file and the folder for its pipe, read() lets the run through,
 * and dropping an unread probe ends the run. A shell wrapper in front of the real tool notes the
 * run's process number, so the tests can look afterwards for a process left behind as well as for
 * a pipe left in the folder.
 */
#include "media/held_probe.h"
#include "support/fake_tools.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

TEST(HeldProbe, InputArgumentOnlyWhereFFmpegCanBeToldIt)
{
    const struct {
        const char *what;
        QString pipe;
        QString path;
        Platform platform;
        // Empty where no argument can be given. The concat protocol splits its list at '|', so
        // "/w/a|b.mp4" would be taken for "file:/w/a" followed by "b.mp4"; a colon after "file:"
        // splits nothing.
        std::optional<QString> argument;
    } cases[] = {
        {"plain names", u"/w/.t/probe-1.pipe"_s, u"/w/out.mp4"_s, Platform::Posix,
         u"concat:file:/w/.t/probe-1.pipe|file:/w/out.mp4"_s},
        {"a colon stays part of the name", u"/w/a:b/p.pipe"_s, u"/w/a:b/x:y.mkv"_s, Platform::Posix,
         u"concat:file:/w/a:b/p.pipe|file:/w/a:b/x:y.mkv"_s},
        {"the separator in the file's name", u"/w/p.pipe"_s, u"/w/a|b.mp4"_s, Platform::Posix,
         std::nullopt},
        {"the separator in the pipe's folder", u"/w|v/p.pipe"_s, u"/w/a.mp4"_s, Platform::Posix,
         std::nullopt},
        {"no such pipes on Windows", u"C:/w/p.pipe"_s, u"C:/w/a.mp4"_s, Platform::Windows,
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(held_input_argument(c.pipe, c.path, c.platform), c.argument);
    }
}

// FFprobe, noting its process number first.
void write_pid_noting_ffprobe(const FakeToolFolder &tools)
{
    // $$ is the shell's own number. It is FFprobe's too only as long as the line after it replaces
    // the shell instead of starting a child.
    tools.write_tool(u"ffprobe"_s, u"echo $$ > "_s + shell_quote(tools.file(u"pid"_s)) + u"\n"_s
                                       + test::exec_real_tool_line(u"ffprobe"_s));
}

bool process_gone(const QString &pid_file)
{
    // A missing or garbled number parses as 0, which must not reach kill: there 0 means the
    // caller's own process group.
    const qint64 pid = read_text_file(pid_file).trimmed().toLongLong();
    // Signal 0 delivers nothing and just looks the process up. A process that has ended but has
    // not been reaped is still found, so ESRCH also shows that somebody waited for it.
    return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// FFprobe, started while the file is still empty, reads it as it is once let through;
// its pipe goes with it.
TEST(HeldProbe, ReadsTheFileAsItIsOnceLetThrough)
{
    FakeToolFolder tools;
    write_pid_noting_ffprobe(tools);
    // Apart from the tools, so that the listing below can hold nothing but the media file and a
    // pipe left behind.
    FakeToolFolder folder;
    const QString file = folder.write_file(u"out.mkv"_s);
    std::optional<MediaStreams> read;
    {
        const std::unique_ptr<HeldProbe> held =
            HeldProbe::start(file, std::nullopt, folder.path(), test_tools(tools.path()));
        ASSERT_TRUE(held);
        // Long enough for FFprobe to reach the pipe, had it not waited, to read an empty
        // file.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        QFile source(media_fixture(u"gop2.mkv"_s));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QFile target(file);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(target.write(source.readAll()), source.size());
        // QFile buffers what it writes; without the close, the run let through next could find the
        // file short.
        target.close();
        read = held->read();
    }
    const std::optional<MediaStreams> afterwards =
        probe_streams(media_fixture(u"gop2.mkv"_s), test_tools());
    ASSERT_TRUE(read);
    ASSERT_TRUE(afterwards);
    EXPECT_EQ(read->duration_s, afterwards->duration_s);
    ASSERT_EQ(read->streams.size(), afterwards->streams.size());
    EXPECT_EQ(read->video_info()->video_codec, afterwards->video_info()->video_codec);
    // QDir lists a named pipe only with the System filter; without it a leftover pipe would go
    // unnoticed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{u"out.mkv"_s});
    EXPECT_TRUE(process_gone(tools.file(u"pid"_s)));
}

// A run never let through (the writing failed, the job was cancelled) is ended with its
// holder, and what it would have read says nothing.
TEST(HeldProbe, EndsTheRunItDoesNotLetThrough)
{
    FakeToolFolder tools;
    write_pid_noting_ffprobe(tools);
    FakeToolFolder folder;
    const QString file = folder.write_file(u"out.mp4"_s);
    {
        const std::unique_ptr<HeldProbe> held =
            HeldProbe::start(file, std::nullopt, folder.path(), test_tools(tools.path()));
        ASSERT_TRUE(held);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{u"out.mp4"_s});
    EXPECT_TRUE(process_gone(tools.file(u"pid"_s)));

    // Let through to a file that is no media, the run reads nothing.
    std::stop_source cancel;
    // No stop has been requested yet, so the empty result below comes from the file's content and
    // not from the token.
    const std::unique_ptr<HeldProbe> held = HeldProbe::start(
        file, std::nullopt, folder.path(), test_tools(tools.path(), cancel.get_token()));
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->read());

    // Stopped by its caller's stop while it waits.
    const std::unique_ptr<HeldProbe> stopped = HeldProbe::start(
        file, std::nullopt, folder.path(), test_tools(tools.path(), cancel.get_token()));
    ASSERT_TRUE(stopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.request_stop();
    EXPECT_FALSE(stopped->read());
    // The probe is still in scope, so read() itself must have ended the run. Each run overwrites
    // the pid file, which therefore holds this last one's number.
    EXPECT_TRUE(process_gone(tools.file(u"pid"_s)));
}

TEST(HeldProbe, NothingWhereTheFolderTakesNoPipe)
{
    FakeToolFolder folder;
    const QString file = folder.write_file(u"out.mp4"_s);
    EXPECT_FALSE(HeldProbe::start(file, std::nullopt, folder.file(u"missing"_s), test_tools()));
}

} // namespace
} // namespace trimora
