#include "jobs/extract_job.h"
#include "support/fake_tools.h"
#include "support/job_runs.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"
#include "support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

QByteArray file_hash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A small file system of its own mounted for one test, so that a full or read-only
// output folder is real and not a permission that root would ignore.
class ScratchMount {
public:
    explicit ScratchMount(const QByteArray &options)
    {
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                          options.constData())
                  == 0;
    }
    ~ScratchMount()
    {
        if (mounted)
            ::umount(QFile::encodeName(dir.path()).constData());
    }
    bool ok() const { return mounted; }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    bool mounted = false;
};

class Faults : public JobTest {
protected:
    void SetUp() override
    {
        input = outputs.filePath(u"clip.mp4"_s);
        ASSERT_TRUE(QFile::copy(media_fixture(u"long12.mp4"_s), input));
        input_hash = file_hash(input);
    }
    void expect_input_untouched() const
    {
        EXPECT_EQ(file_hash(input), input_hash) << "the input must never change";
    }
    // The last report, which must be the job's error box.
    ReportedCall last_report() const
    {
        return reporter.calls.empty() ? ReportedCall{} : reporter.calls.back();
    }
    QString input;
    QByteArray input_hash;
};

TEST_F(Faults, AFullOutputFolderFailsTheJobAndLeavesTheInput)
{
    ScratchMount full("size=64k");
    if (!full.ok())
        GTEST_SKIP() << "mounting a small tmpfs needs root here";

    report_extract_job({input, full.path(), {{0.0, 9.0}}, ExtractMode::separate, false}, reporter);
    EXPECT_EQ(last_report().kind, u"error"_s);
    EXPECT_TRUE(last_report().text.startsWith(u"Failed to extract part 1:\n"_s))
        << last_report().text.toStdString();
    EXPECT_TRUE(last_report().text.contains(u"No space left on device"_s))
        << last_report().text.toStdString();

    reporter.calls.clear();
    report_extract_job({input, full.path(), {{0.0, 9.0}}, ExtractMode::joined, true}, reporter);
    EXPECT_TRUE(last_report().text.startsWith(u"Operation failed:\nFailed to merge segments:\n"_s))
        << last_report().text.toStdString();
    EXPECT_TRUE(last_report().text.contains(u"No space left on device"_s))
        << last_report().text.toStdString();
    EXPECT_EQ(folder_entries(full.path()), QStringList()) << "the workspace is removed";
    EXPECT_TRUE(temp.entries().filter(u"trimora-"_s).isEmpty());
    expect_input_untouched();
}

TEST_F(Faults, AnOutputFolderThatCannotBeWrittenFailsTheJob)
{
    ScratchMount read_only("ro,size=64k");
    if (!read_only.ok())
        GTEST_SKIP() << "mounting a read-only tmpfs needs root here";

    report_extract_job({input, read_only.path(), {{1.0, 2.0}}, ExtractMode::separate, false},
                       reporter);
    EXPECT_EQ(last_report().kind, u"error"_s);
    EXPECT_TRUE(last_report().text.startsWith(u"Failed to extract part 1:\n"_s))
        << last_report().text.toStdString();
    EXPECT_TRUE(last_report().text.contains(u"Read-only file system"_s))
        << last_report().text.toStdString();
    EXPECT_TRUE(QDir(read_only.path()).isEmpty());
    expect_input_untouched();
}

TEST_F(Faults, AnFFmpegKilledDuringACutFailsThatPartAndKeepsTheOnesBefore)
{
    // The second cut's FFmpeg dies by SIGKILL; everything else is the real tool.
    tools.write_tool(u"ffmpeg"_s, u"case \"${@: -1}\" in *_part02.mp4) kill -KILL $$;; esac\n"_s
                                      + exec_real_tool_line(u"ffmpeg"_s));
    ASSERT_TRUE(QFile::link(real_tool(u"ffprobe"_s), tools.file(u"ffprobe"_s)));

    report_extract_job(
        {input, outputs.path(), {{0.0, 2.0}, {4.0, 5.0}, {8.0, 9.0}}, ExtractMode::separate, false},
        reporter, test_tools(tools.path()));
    ASSERT_GE(reporter.calls.size(), 2u);
    EXPECT_EQ(reporter.calls[reporter.calls.size() - 2],
              status_call(u"Processing part 2/3..."_s, 0));
    EXPECT_EQ(last_report().kind, u"error"_s);
    EXPECT_TRUE(last_report().text.startsWith(u"Failed to extract part 2:\n"_s))
        << last_report().text.toStdString();
    EXPECT_GT(last_report().text.size(), QString(u"Failed to extract part 2:\n"_s).size())
        << "the box says how the tool ended";

    // The first part is whole and readable; the third was never tried.
    EXPECT_NEAR(probe_media(output_file(u"clip_part01.mp4"_s)).duration, 2.0, 0.2);
    EXPECT_FALSE(QFileInfo::exists(output_file(u"clip_part03.mp4"_s)));
    expect_input_untouched();
}

// A zombie has ended; it only waits for whoever reaps it.
bool process_alive(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype name_end = text.lastIndexOf(')');
    return name_end >= 0 && text.mid(name_end + 2, 1) != "Z";
}

// The whole program, run by the driver from a folder of its own, so that the tools beside
// it are found first: a real FFprobe and an FFmpeg whose cut hangs after leaving a marker.
// Its temporary folder and its data folder are the test's own.
class ProgramRun {
public:
    ProgramRun()
    {
        temp = work.filePath(u"tmp"_s);
        data = work.filePath(u"data"_s);
        output = work.filePath(u"out"_s);
        marker = work.filePath(u"cut_running"_s);
        EXPECT_TRUE(QDir().mkpath(temp));
        EXPECT_TRUE(QDir().mkpath(output));
        driver = program.filePath(u"close_during_job_driver"_s);
        EXPECT_TRUE(QFile::copy(QStringLiteral(TRIMORA_CLOSE_DRIVER), driver));
        QFile::setPermissions(driver, QFile::permissions(driver) | QFileDevice::ExeOwner);
        EXPECT_TRUE(QFile::link(real_tool(u"ffprobe"_s), program.filePath(u"ffprobe"_s)));
        write_fake_tool(program.path(), u"ffmpeg"_s,
                        u"case \" $* \" in *\" -map_chapters \"*) echo $$ > "_s
                            + shell_quote(marker) + u"; exec /bin/sleep 60;; esac\n"_s
                            + exec_real_tool_line(u"ffmpeg"_s));
        input = work.filePath(u"clip.mp4"_s);
        EXPECT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), input));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TMPDIR"_s, temp);
        environment.insert(u"XDG_DATA_HOME"_s, data);
    }

    // Starts an extract job through the window and returns once its cut runs, with the
    // pid of the FFmpeg that cuts; "wait": the window is not closed.
    qint64 start_job(bool wait)
    {
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.setProcessEnvironment(environment);
        QStringList arguments{input, output, marker};
        if (wait)
            arguments.append(u"wait"_s);
        run.start(driver, arguments);
        EXPECT_TRUE(run.waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 60000))
            << "the cut never started:\n"
            << run.readAll().toStdString();
        // The fake wrote its pid before it became sleep; wait until the text is complete.
        qint64 ffmpeg_pid = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                ffmpeg_pid = read_text_file(marker).trimmed().toLongLong();
                return ffmpeg_pid > 0;
            },
            5000));
        return ffmpeg_pid;
    }

    // Whether the program ended within the time; its log in `log`.
    bool ended_within(int ms)
    {
        // The program may already have ended while the waits above ran the event loop;
        // waitForFinished answers false for a process that is no longer running.
        const bool ended = run.state() == QProcess::NotRunning || run.waitForFinished(ms);
        log = run.readAll();
        if (!ended) {
            run.kill();
            run.waitForFinished();
        }
        return ended;
    }

    // A start that only sweeps and leaves, from the given working folder; its log.
    QByteArray start_only(const QString &working_folder = {})
    {
        QProcess again;
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.setProcessEnvironment(environment);
        if (!working_folder.isEmpty())
            again.setWorkingDirectory(working_folder);
        again.start(driver, {u"--start-only"_s});
        EXPECT_TRUE(again.waitForFinished(30000));
        EXPECT_EQ(again.exitCode(), 0);
        return again.readAll();
    }

    // The workspaces beside the output; none may be in the temporary folder, where Qt may
    // put its runtime folder too.
    QStringList workspaces() const
    {
        EXPECT_EQ(folder_entries(temp).filter(u"trimora-"_s), QStringList());
        return workspaces_beside(output);
    }

    QTemporaryDir program;
    QTemporaryDir work;
    QString temp, data, output, marker, driver, input;
    QProcessEnvironment environment;
    QProcess run;
    QByteArray log;
};

// Runs the whole program on an extract job whose cut hangs, and ends it while the cut
// runs: by closing the window and confirming, or by the given signal. The program must
// end at once, taking its FFmpeg and its workspace with it.
void end_during_job(std::optional<int> signal_number)
{
    ProgramRun program;
    const qint64 ffmpeg_pid = program.start_job(signal_number.has_value());
    ASSERT_GT(ffmpeg_pid, 0);
    if (signal_number) {
        EXPECT_EQ(program.workspaces().size(), 1) << "the job's workspace exists while it runs";
        ::kill(pid_t(program.run.processId()), *signal_number);
    }
    const bool ended = program.ended_within(2000);
    const std::string log = program.log.toStdString();
    ASSERT_TRUE(ended) << "the program did not end within 2 s:\n" << log;
    EXPECT_EQ(program.run.exitStatus(), QProcess::NormalExit) << log;
    EXPECT_EQ(program.run.exitCode(), 0) << log;
    EXPECT_EQ(program.log.contains("box: Processing in Progress"), !signal_number) << log;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(ffmpeg_pid); }, 2000))
        << "FFmpeg " << ffmpeg_pid << " is still running";
    EXPECT_EQ(program.workspaces(), QStringList()) << "the workspace is removed";
    EXPECT_EQ(folder_entries(program.output), QStringList())
        << "the unfinished output and the workspace are removed";
}

// A kill leaves no chance to clean up: the next start finds the workspace and the hidden
// output by what they left behind, and removes both.
TEST(KillDuringJob, TheNextStartRemovesTheWorkspaceAndTheHiddenOutput)
{
    ProgramRun program;
    const qint64 ffmpeg_pid = program.start_job(true);
    ASSERT_GT(ffmpeg_pid, 0);
    ::kill(pid_t(program.run.processId()), SIGKILL);
    ASSERT_TRUE(program.ended_within(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(ffmpeg_pid); }, 2000))
        << "FFmpeg " << ffmpeg_pid << " is still running";
    ASSERT_EQ(program.workspaces().size(), 1) << "a killed program cannot remove its workspace";
    const QStringList left = folder_entries(program.output);
    ASSERT_EQ(left.size(), 2) << "the workspace and the hidden output";
    for (const QString &entry : left)
        EXPECT_TRUE(entry.startsWith(u".trimora-"_s)) << entry.toStdString();

    const QByteArray log = program.start_only();
    EXPECT_FALSE(log.contains("box:")) << log.toStdString();
    EXPECT_EQ(program.workspaces(), QStringList());
    EXPECT_EQ(folder_entries(program.output), QStringList());
    QDirIterator markers(program.data, {u"*.marker"_s}, QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
    EXPECT_FALSE(markers.hasNext()) << "a marker is left: " << markers.next().toStdString();
}

// Jobs keep nothing in the temporary folder, so one that does not exist is no error at
// start; nor does an empty path that stands for it make the current folder swept.
TEST(TemporaryFolder, AMissingOneIsNoErrorAtStartAndNothingElseIsSwept)
{
    ProgramRun program;
    const QString missing = program.work.filePath(u"no such folder"_s);
    program.environment.insert(u"TMPDIR"_s, missing);
    // A folder shaped like a workspace of a program that has gone.
    const QString lookalike = program.work.filePath(u"trimora-ABC123"_s);
    ASSERT_TRUE(QDir().mkpath(lookalike));
    write_plain_file(lookalike, u"owner.pid"_s, "999999999 1\n");

    const QByteArray log = program.start_only(program.work.path());
    EXPECT_FALSE(log.contains("box:")) << log.toStdString();
    EXPECT_TRUE(QFileInfo(lookalike).isDir()) << "the current folder was swept";
    EXPECT_FALSE(QFileInfo::exists(u"/trimora-ABC123"_s));
}

TEST(CloseDuringJob, TheProgramEndsAtOnceAndTakesItsFFmpegWithIt)
{
    end_during_job(std::nullopt);
}

class SignalDuringJob : public testing::TestWithParam<int> {};

TEST_P(SignalDuringJob, EndsTheProgramAsAConfirmedCloseDoes)
{
    end_during_job(GetParam());
}

INSTANTIATE_TEST_SUITE_P(, SignalDuringJob, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) {
                             return std::string(info.param == SIGTERM  ? "Terminate"
                                                : info.param == SIGINT ? "Interrupt"
                                                                       : "HangUp");
                         });

} // namespace
} // namespace trimora::test
