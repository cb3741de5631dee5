/*
 * These tests check how external tools are found, started, read, limited and ended. Most run small
 * shell scripts as fake tools and look at the returned ToolRun or ToolResult, and at files the
 * scripts leave behind as proof that they ran or did not. A Tools object ties a run to a job
 * context, a base folder and a stop token; ending the context gives a Cancelled outcome, while a
 * requested stop throws ToolsStopped. The remaining tests cover the text helpers, progress reports
 * from the real FFmpeg and, on Linux, the registry of child processes.
 */
#include "media/child_processes.h"
#include "media/job_context.h"
#include "media/tool_output.h"
#include "media/tool_runner.h"
#include "support/fake_tools.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#ifdef Q_OS_LINUX
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace trimora {
namespace {

// Each test has its own base folder and a search path of one empty folder of its own,
// so no real tool and nothing beside the test program takes part unless put there.
class ToolRunnerTest : public ::testing::Test {
protected:
    // Tools in the test's own context.
    Tools tools(const QString &folder = {}, std::stop_token stop = {})
    {
        // Every object made here refers to the fixture's one context, so ending that context
        // reaches runs started through any of them. The default token has no stop source behind it
        // and can never ask for a stop.
        return Tools(context, folder, std::move(stop));
    }

    // A fake that writes its process id into a file and then sleeps as that process.
    QString write_sleeper(const FakeToolFolder &folder, const QString &name,
                          const QString &pid_file) const
    {
        // $$ is the shell's own process id, and exec keeps that id for sleep. Without exec the
        // file would name the shell while sleep ran on as a separate child. The full path is
        // needed because the search path holds no real tools.
        return folder.write_tool(name, u"echo $$ > "_s + shell_quote(pid_file)
                                           + u"\nexec /bin/sleep 30"_s);
    }

    static bool process_is_gone(const QString &pid_file)
    {
        // Text without a number becomes 0 and counts as not gone, so a fake that never wrote its
        // id cannot pass. The check also keeps kill from getting 0, which addresses the caller's
        // own process group. Signal 0 just asks whether the process exists; a dead child that was
        // not yet waited for still does, so ESRCH also shows that it was reaped.
        const qint64 pid = read_text_file(pid_file).trimmed().toLongLong();
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
    }

    JobContext context;
    FakeToolFolder base;
    // Members are built in the order of declaration, so this folder has to stand before the
    // variable that takes its path.
    FakeToolFolder search_folder;
    ScopedEnvironmentVariable search_path{"PATH", search_folder.path()};
};

TEST_F(ToolRunnerTest, MissingProgramsAreReportedAsNotFound)
{
    // The first two are bare names to be looked up, the third is a full path to a file that does
    // not exist. All of them must end in the same outcome and text.
    const QList<QStringList> commands{
        {u"ffmpeg"_s, u"-version"_s},
        {u"ffprobe"_s, u"-version"_s},
        {base.file(u"no-such-tool"_s)},
    };
    for (const QStringList &cmd : commands) {
        SCOPED_TRACE(cmd.join(u' ').toStdString());
        EXPECT_EQ(run_tool(cmd, tools()).outcome, ToolRun::Outcome::NotFound);
        const ToolResult result = run_ffmpeg_command(cmd, tools(base.path()));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, ffmpeg_not_found_text);
    }
}

TEST_F(ToolRunnerTest, SucceedsOnExitStatusZero)
{
    // Output on standard error does not make a run fail; the exit status decides, and a success
    // carries no error text.
    base.write_tool(u"ffmpeg"_s, u"echo chatter >&2; exit 0"_s);
    const ToolResult result = run_ffmpeg_command({u"ffmpeg"_s}, tools(base.path()));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.error, QString());
}

TEST_F(ToolRunnerTest, FailureCarriesTheDecodedStandardError)
{
    // The doubled backslashes leave the escapes for the shell's printf to expand. The byte 0xFF is
    // never valid in UTF-8 and becomes U+FFFD. What goes to standard output must not show up in
    // the error.
    base.write_tool(u"ffmpeg"_s, u"printf 'to standard output'\n"
                                 "printf 'first\\r\\nsecond\\rthird \\xff end\\n' >&2\n"
                                 "exit 1"_s);
    const ToolResult result = run_ffmpeg_command({u"ffmpeg"_s}, tools(base.path()));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, u"first\nsecond\nthird \uFFFD end\n"_s);
}

TEST(DecodeToolOutput, TurnsLineEndsIntoLineFeedsAndReplacesInvalidBytes)
{
    // CR LF becomes one line feed and a lone CR becomes one too. In "a\r\r\nb\n\r" the first CR
    // stands alone and the next pairs with the LF, giving two line feeds after a; the final LF and
    // CR are separate ends and give two more.
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"a\r\nb\r\n", u"a\nb\n"_s},
        {"a\rb\r", u"a\nb\n"_s},
        {"a\r\r\nb\n\r", u"a\n\nb\n\n"_s},
        {"caf\xc3\xa9 \xff!", u"caf\u00e9 \uFFFD!"_s},
        {"", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_tool_output(c.bytes), c.text) << c.bytes.toStdString();
}

TEST_F(ToolRunnerTest, BothOutputsAreCapturedInFullAndApart)
{
    // More than a pipe holds on each channel, so a reader that drains one channel only
    // or stops early shows here.
    const QString tool =
        base.write_tool(u"big"_s, u"/usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\0' e >&2\n"
                                  "/usr/bin/head -c 200000 /dev/zero | /usr/bin/tr '\\0' o"_s);
    // The script fills standard error before it writes any standard output, so a runner that
    // waited for the second channel first would hang together with the tool. Different letters and
    // lengths make mixed or swapped channels visible.
    const ToolRun run = run_tool({tool}, tools());
    ASSERT_TRUE(run.succeeded()) << run.problem.toStdString();
    EXPECT_EQ(run.standard_error, QString(300000, u'e'));
    EXPECT_EQ(run.standard_output, QString(200000, u'o'));
}

TEST_F(ToolRunnerTest, EndlessOutputKeepsItsFirstAndLastLines)
{
    // 20 MB on each channel, far beyond what is kept.
    const QString tool =
        base.write_tool(u"chatty"_s, u"echo first-error >&2; echo first-output\n"
                                     u"/usr/bin/seq 1 2500000 | /usr/bin/tee /dev/stderr\n"
                                     u"echo last-error >&2; echo last-output"_s);
    const ToolRun run = run_tool({tool}, tools());
    ASSERT_TRUE(run.succeeded()) << run.problem.toStdString();
    // Both channels carry the same numbers and differ just in their first and last lines, so one
    // check with the channel's name serves both.
    for (const auto &[text, name] :
         {std::pair{run.standard_output, u"output"_s}, std::pair{run.standard_error, u"error"_s}}) {
        EXPECT_TRUE(text.startsWith(u"first-"_s + name + u"\n1\n2\n"_s))
            << text.left(100).toStdString();
        EXPECT_TRUE(text.endsWith(u"\n2500000\nlast-"_s + name + u"\n"_s))
            << text.right(100).toStdString();
        // The capture keeps a first and a last part of at most this size each; the extra 100
        // leaves room for the notice about the bytes left out between them.
        EXPECT_LT(text.size(), 2 * BoundedCapture::default_part_bytes + 100);
        EXPECT_TRUE(text.contains(u"bytes of output left out"_s));
    }
}

TEST_F(ToolRunnerTest, StandardInputIsTheNullDevice)
{
    // An inherited or open input would leave read waiting until its own time-out.
    const QString tool = base.write_tool(u"reader"_s, u"read -r -t 20 line; echo $?"_s);
    // At the end of input read gives up at once with status 1, whereas a time-out would give bash
    // a status above 128. The printed 1 therefore tells the two apart.
    const ToolRun run = run_tool({tool}, tools());
    EXPECT_EQ(run.standard_output, u"1\n"_s);
}

TEST_F(ToolRunnerTest, SilentFailuresNameTheCommandAndHowItEnded)
{
    // A plain exit without any message quotes the command as the caller passed it, with the bare
    // tool name. An end by signal names the tool and the signal, followed by a blank line and the
    // captured error text if there is some.
    const struct {
        QString body;
        QString error;
    } cases[] = {
        {u"exit 3"_s, u"The command \"ffmpeg -i x\" exited with status 3 without an error "
                      "message."_s},
        {u"kill -KILL $$"_s, u"FFmpeg was ended by signal 9."_s},
        // What a killed tool wrote stops short: the end comes first.
        {u"echo dying >&2; kill -SEGV $$"_s, u"FFmpeg was ended by signal 11.\n\ndying\n"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        base.write_tool(u"ffmpeg"_s, c.body);
        const ToolResult result =
            run_ffmpeg_command({u"ffmpeg"_s, u"-i"_s, u"x"_s}, tools(base.path()));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(CrashText, NamesTheToolAndTheSignalOrTheExceptionCode)
{
    // The folder is dropped and the known tool gets its proper spelling.
    EXPECT_EQ(crash_text(u"/opt/bin/ffprobe"_s, 6, Platform::Posix),
              u"FFprobe was ended by signal 6."_s);
    // The Windows path ends in upper case with its suffix, and both must be recognised. As an int
    // the code is negative, -1073741819, so it has to be printed as unsigned hexadecimal.
    EXPECT_EQ(crash_text(u"C:\\tools\\FFMPEG.EXE"_s, int(0xC0000005u), Platform::Windows),
              u"FFmpeg ended abnormally (code 0xC0000005)."_s);
    // A program that is neither of the two tools keeps its own name.
    EXPECT_EQ(crash_text(u"reader"_s, 9, Platform::Posix), u"reader was ended by signal 9."_s);
}

TEST_F(ToolRunnerTest, EntriesThatCannotBeStartedGiveTheSystemsReason)
{
    // Each function puts an unusable entry named ffmpeg into the given folder and returns its
    // path. The error code is the one the system reports when asked to start it.
    const struct {
        const char *what;
        std::function<QString(const FakeToolFolder &)> make;
        int error_code;
    } cases[] = {
        {"a script without execute permission",
         [](const FakeToolFolder &f) { return f.write_file(u"ffmpeg"_s, "#!/bin/bash\n"); },
         EACCES},
        {"an executable file that is no program",
         [](const FakeToolFolder &f) {
             const QString path = f.write_file(u"ffmpeg"_s, "\x01\x02 not a program");
             // With the execute permission set, the start gets past the permission check and fails
             // on the content instead.
             QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
             return path;
         },
         ENOEXEC},
        {"a folder",
         [](const FakeToolFolder &f) {
             QDir(f.path()).mkdir(u"ffmpeg"_s);
             return f.file(u"ffmpeg"_s);
         },
         EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the entry name, so each needs a new folder.
        const FakeToolFolder folder;
        const QString path = c.make(folder);
        // The entry is tried by its full path here and found by its bare name below. In both cases
        // something that exists but cannot run must not be reported as missing.
        EXPECT_EQ(run_tool({path}, tools()).outcome, ToolRun::Outcome::FailedToStart);
        const ToolResult result = run_ffmpeg_command({u"ffmpeg"_s}, tools(folder.path()));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error,
                  u"Could not start \"%1\": %2"_s.arg(path, qt_error_string(c.error_code)));
    }
}

TEST_F(ToolRunnerTest, FindsToolsInTheBaseFolderByThePlatformsFileName)
{
    // The platform is passed in, so the Windows naming rules are tested on any system. For a
    // dangling link the entry itself counts and not its target: it is chosen, and the lookup does
    // not quietly move on to another tool.
    const struct {
        const char *what;
        Platform platform;
        QString entry; // "" for none
        bool dangling_link;
        QString expected_name; // "" for the bare tool name
    } cases[] = {
        {"posix, absent", Platform::Posix, {}, false, {}},
        {"posix, present", Platform::Posix, u"ffmpeg"_s, false, u"ffmpeg"_s},
        {"posix, dangling link", Platform::Posix, u"ffmpeg"_s, true, u"ffmpeg"_s},
        {"posix, only a Windows file", Platform::Posix, u"ffmpeg.exe"_s, false, {}},
        {"windows, absent", Platform::Windows, {}, false, {}},
        {"windows, present", Platform::Windows, u"ffmpeg.exe"_s, false, u"ffmpeg.exe"_s},
        {"windows, only a bare file", Platform::Windows, u"ffmpeg"_s, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const FakeToolFolder folder;
        if (c.dangling_link)
            QFile::link(folder.file(u"nothing"_s), folder.file(c.entry));
        else if (!c.entry.isEmpty())
            folder.write_tool(c.entry, u"exit 0"_s);
        // Without a matching entry the bare name comes back, which leaves the choice to the search
        // path.
        const QString expected =
            c.expected_name.isEmpty() ? u"ffmpeg"_s : folder.path() + u'/' + c.expected_name;
        EXPECT_EQ(find_ffmpeg_path(u"ffmpeg"_s, folder.path(), c.platform), expected);
    }
    EXPECT_EQ(tool_file_name(u"ffprobe"_s, Platform::Windows), u"ffprobe.exe"_s);
    EXPECT_EQ(tool_file_name(u"ffprobe"_s, Platform::Posix), u"ffprobe"_s);
}

TEST(DefaultToolFolder, IsTheFolderOfTheRunningExecutable)
{
    EXPECT_EQ(default_tool_folder(), QCoreApplication::applicationDirPath());
    // The test program itself is an entry of the default folder.
    const QFileInfo self(QCoreApplication::applicationFilePath());
    // Called with the name alone, the lookup uses the default folder, where the test program is
    // bound to be.
    EXPECT_EQ(find_ffmpeg_path(self.fileName()), self.filePath());
}

TEST_F(ToolRunnerTest, BaseFolderWinsOverTheSearchPathFromTheNextCallOn)
{
    // Both fakes write into this file and replace its content, so it names the one that ran last.
    const QString who = base.file(u"who"_s);
    search_folder.write_tool(u"ffmpeg"_s, u"echo search path > "_s + shell_quote(who));
    ASSERT_TRUE(run_ffmpeg_command({u"ffmpeg"_s}, tools(base.path())).success);
    EXPECT_EQ(read_text_file(who), u"search path\n"_s);

    // The same command has just been run from the search path. That this new file is used shows
    // that the earlier lookup is not remembered.
    base.write_tool(u"ffmpeg"_s, u"echo base folder > "_s + shell_quote(who));
    ASSERT_TRUE(run_ffmpeg_command({u"ffmpeg"_s}, tools(base.path())).success);
    EXPECT_EQ(read_text_file(who), u"base folder\n"_s);
}

TEST_F(ToolRunnerTest, ArgumentsArriveUnchanged)
{
    const QString record = base.file(u"arguments"_s);
    base.write_tool(u"ffmpeg"_s, record_arguments_line(record));
    // A command joined into one string and split again, or passed through a shell, would change
    // several of these: the quotes, $HOME, the star, the semicolon, the empty argument and the
    // line break. The umlauts and Japanese letters check the encoding.
    const QStringList arguments{
        u"two words"_s,
        u"\"double quoted\""_s,
        u"'single quoted'"_s,
        u"back\\slash\\"_s,
        u"$HOME"_s,
        u"*"_s,
        u"; echo injected"_s,
        u"gr\u00fc\u00dfe \u65e5\u672c"_s,
        QString(),
        u"tab\there"_s,
        u"line\nbreak"_s,
        u"-"_s,
    };
    ASSERT_TRUE(
        run_ffmpeg_command(QStringList{u"ffmpeg"_s} + arguments, tools(base.path())).success);
    EXPECT_EQ(read_recorded_arguments(record), arguments);
}

TEST_F(ToolRunnerTest, AvailabilityNeedsBothToolsToAnswerInTurn)
{
    // ffprobe is asked only after ffmpeg has answered with status 0. With ffmpeg failing or
    // missing, a working ffprobe changes nothing and is not started.
    const struct {
        const char *what;
        std::optional<int> ffmpeg_status; // empty: no such tool
        std::optional<int> ffprobe_status;
        bool available;
        bool ffprobe_asked;
    } cases[] = {
        {"both answer", 0, 0, true, true},
        {"ffprobe missing", 0, std::nullopt, false, false},
        {"ffprobe fails", 0, 2, false, true},
        {"ffmpeg fails", 1, 0, false, false},
        {"ffmpeg missing", std::nullopt, 0, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const FakeToolFolder folder;
        // The arguments are recorded before the exit, so a tool that fails leaves its trace as
        // well. An empty status writes no fake at all.
        const auto write = [&](const QString &name, std::optional<int> status) {
            if (status)
                folder.write_tool(name, record_arguments_line(folder.file(name + u".args"_s))
                                            + u"\nexit "_s + QString::number(*status));
        };
        write(u"ffmpeg"_s, c.ffmpeg_status);
        write(u"ffprobe"_s, c.ffprobe_status);
        EXPECT_EQ(check_ffmpeg_availability(tools(folder.path())), c.available);
        // The file exists only if the ffprobe fake was started.
        EXPECT_EQ(QFileInfo::exists(folder.file(u"ffprobe.args"_s)), c.ffprobe_asked);
        if (c.ffmpeg_status) {
            EXPECT_EQ(read_recorded_arguments(folder.file(u"ffmpeg.args"_s)),
                      QStringList{u"-version"_s});
        }
    }
}

TEST_F(ToolRunnerTest, ARunPastItsLimitIsEnded)
{
    const QString pid_file = base.file(u"pid"_s);
    const QString tool = write_sleeper(base, u"ffmpeg"_s, pid_file);

    // The fake would sleep for 30 seconds, so an end after 200 ms can only come from the limit. By
    // the time the run returns, the process must be dead and reaped as well.
    const ToolRun run = run_tool({tool}, tools(), RunOptions{200ms, {}});
    EXPECT_EQ(run.outcome, ToolRun::Outcome::TimedOut);
    EXPECT_TRUE(process_is_gone(pid_file));

    // This ffprobe would answer with success, so the result below is false because ffmpeg ran into
    // the limit.
    base.write_tool(u"ffprobe"_s, u"exit 0"_s);
    EXPECT_FALSE(check_ffmpeg_availability(tools(base.path()), 200ms));
    EXPECT_TRUE(process_is_gone(pid_file));
}

TEST_F(ToolRunnerTest, EndingTheContextEndsRunningToolsAndRefusesNewOnesUntilReopened)
{
    const QString pid_file = base.file(u"pid"_s);
    const QString sleeper = write_sleeper(base, u"sleeper"_s, pid_file);
    const QString marker = base.file(u"marker"_s);
    const QString marking = base.write_tool(u"marking"_s, u"echo ran > "_s + shell_quote(marker));

    // Written by the other thread and read after join, which orders the two accesses, so no lock
    // is needed.
    std::optional<ToolRun> ended_run;
    std::thread runner([&] { ended_run = run_tool({sleeper}, tools()); });
    // Waiting for the fake to be under way is no timing assertion: were the end to come
    // first, the run would still have to end as cancelled.
    // The shell makes the file before it writes the pid into it.
    for (int i = 0; i < 500 && read_text_file(pid_file).trimmed().toLongLong() <= 0; ++i)
        QThread::msleep(10);
    // The wait above gives up after 500 rounds of 10 ms, about 5 seconds, so a fake that never
    // starts cannot hang the test.
    context.end_everything();
    runner.join();
    ASSERT_TRUE(ended_run.has_value());
    EXPECT_EQ(ended_run->outcome, ToolRun::Outcome::Cancelled);
    EXPECT_TRUE(process_is_gone(pid_file));

    // The context stays closed after the running tool has ended. The outcome alone could also
    // describe a tool that was started and then ended; the absent marker shows that it never ran.
    EXPECT_EQ(run_tool({marking}, tools()).outcome, ToolRun::Outcome::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(marker));

    // Another context is not ended with this one.
    JobContext other;
    EXPECT_TRUE(run_tool({marking}, Tools(other)).succeeded());
    // The run in the other context has made the marker, and it must go or the last check would
    // pass without a new run.
    QFile::remove(marker);

    context.reopen();
    EXPECT_TRUE(run_tool({marking}, tools()).succeeded());
    EXPECT_TRUE(QFileInfo::exists(marker));
}

TEST_F(ToolRunnerTest, AStopEndsTheRunningToolAndKeepsTheNextFromStarting)
{
    const QString pid_file = base.file(u"pid"_s);
    const QString sleeper = write_sleeper(base, u"sleeper"_s, pid_file);
    const QString marker = base.file(u"marker"_s);
    const QString marking = base.write_tool(u"marking"_s, u"echo ran > "_s + shell_quote(marker));

    std::stop_source stop;
    // A plain bool is enough, as it is read only after the thread has been joined.
    bool stopped = false;
    std::thread runner([&] {
        // An exception that left the thread's function would end the whole test program through
        // std::terminate, so it is caught here and turned into a flag.
        try {
            run_tool({sleeper}, tools({}, stop.get_token()));
        } catch (const ToolsStopped &) {
            stopped = true;
        }
    });
    // Waiting for the fake to be under way is no timing assertion: a stop that came
    // first would keep it from starting, and the run would throw all the same.
    for (int i = 0; i < 500 && read_text_file(pid_file).trimmed().toLongLong() <= 0; ++i)
        QThread::msleep(10);
    stop.request_stop();
    runner.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(process_is_gone(pid_file));

    // The stop belongs to those tools only: the context and other runs go on.
    EXPECT_THROW(run_ffmpeg_command({marking}, tools(base.path(), stop.get_token())), ToolsStopped);
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Same context as the stopped run but another token, so this run must succeed.
    EXPECT_TRUE(run_tool({marking}, tools()).succeeded());
}

TEST(ProgressSeconds, ReadsTheOutputTimeOfFFmpegsReportLines)
{
    // The value counts microseconds: 2500000 / 1000000 = 2.5. Zero is a valid time, while a
    // negative or non-numeric value and any other key give no result, so that such lines are
    // passed over as no report.
    EXPECT_EQ(progress_seconds("out_time_us=2500000"), 2.5);
    EXPECT_EQ(progress_seconds("out_time_us=0"), 0.0);
    for (const char *line : {"out_time_us=N/A", "out_time_us=-5", "out_time_ms=2500000",
                             "out_time=00:00:02.500000", "progress=continue", ""})
        EXPECT_EQ(progress_seconds(line), std::nullopt) << line;
    // The size follows the same pattern under its own key. The number is in bytes and returned as
    // it stands.
    EXPECT_EQ(progress_bytes("total_size=632847264"), 632847264);
    for (const char *line : {"total_size=N/A", "total_size=-1", "out_time_us=2500000"})
        EXPECT_EQ(progress_bytes(line), std::nullopt) << line;
}

TEST(ProgressSink, HearsTheRealFFmpegWriting)
{
    // This test does not use the fixture, so the search path is untouched and the real ffmpeg is
    // found. The folder just receives the output file.
    const FakeToolFolder folder;
    const QString output = folder.file(u"tone.wav"_s);
    std::vector<double> heard;
    // The sound is generated by FFmpeg's lavfi input, so no fixture file is needed and the length
    // is known to be 3 seconds.
    const ToolResult result = run_ffmpeg_command(
        {u"ffmpeg"_s, u"-hide_banner"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
         u"sine=frequency=440:duration=3"_s, u"-y"_s, output},
        test_tools(folder.path()), [&](double seconds) { heard.push_back(seconds); });
    ASSERT_TRUE(result.success) << result.error.toStdString();
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // heard.
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(heard.back(), 3.0, 0.1);
    // Equal neighbours are allowed; a report must just never go backwards.
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
}

#ifdef Q_OS_LINUX
// Starts a child directly, without the tool runner, so that the test alone decides when it is
// registered and reaped. Returns -1 when the start fails.
pid_t start_sleeper()
{
    // The argument array takes pointers to non-const char, which string literals do not convert
    // to, hence the arrays.
    static char sleep_path[] = "/bin/sleep";
    static char seconds[] = "60";
    char *argv[] = {sleep_path, seconds, nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The signal that ended a child, after the test has sent it SIGTERM itself.
int terminating_signal(pid_t pid)
{
    ::kill(pid, SIGTERM);
    // A process reports the signal that really ended it. If a SIGKILL had reached it before the
    // SIGTERM above, the result would be 9 and not 15.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 0 stands for a child that exited by itself.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(ChildRegistry, ANumberReusedAfterTheChildWasReapedIsNotSignalled)
{
    // Between reaping a child and removing it, the system may give its number to a new
    // process. Writing the last pid handed out (root only) makes that happen on purpose.
    const char *last_pid_path = "/proc/sys/kernel/ns_last_pid";
    if (::access(last_pid_path, W_OK) != 0)
        GTEST_SKIP() << "handing out a chosen pid needs root";

    ChildProcesses registry;
    const pid_t first = start_sleeper();
    ASSERT_GT(first, 0);
    // The child is then killed and reaped without telling the registry, which goes on holding a
    // number that the system is free to hand out again.
    ASSERT_TRUE(registry.add(first).has_value());
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);

    pid_t second = -1;
    // Another process may take the number between the write and the start, so this is tried up to
    // 20 times. A sleeper that got a different number is ended and reaped before the next try.
    for (int attempt = 0; attempt < 20 && second != first; ++attempt) {
        if (second > 0)
            terminating_signal(second);
        QFile last_pid(QString::fromLatin1(last_pid_path));
        ASSERT_TRUE(last_pid.open(QIODevice::WriteOnly));
        // The kernel continues from the last number handed out: if the first child was 4321,
        // writing 4320 makes 4321 the next one.
        last_pid.write(QByteArray::number(first - 1));
        // QFile buffers the write, so closing it here makes the number reach the kernel before the
        // next child is started.
        last_pid.close();
        second = start_sleeper();
    }
    if (second != first) {
        if (second > 0)
            terminating_signal(second);
        GTEST_SKIP() << "other processes took the number first";
    }
    // The registry's entry now matches the number of a living process that was never added to it.
    registry.end_all();
    // Had end_all sent SIGKILL to the number, the process would be dying of it already.
    EXPECT_EQ(terminating_signal(second), SIGTERM) << "an unrelated process was signalled";
}
#endif

} // namespace
} // namespace trimora
