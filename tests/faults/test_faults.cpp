#include "jobs/extract_job.h"
#include "support/fake_tools.h"
#include "support/media_checks.h"
#include "support/media_fixtures.h"
#include "support/qt_printers.h"
#include "support/recording_reporter.h"

#include <QCryptographicHash>
#include <QDir>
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

    run_extract_job({input, full.path(), {{u"0:00:00"_s, u"0:00:09"_s}}, u"multiple"_s, false},
                    reporter);
    EXPECT_EQ(last_report().kind, u"error"_s);
    EXPECT_TRUE(last_report().text.startsWith(u"Failed to extract part 1:\n"_s))
        << last_report().text.toStdString();
    EXPECT_TRUE(last_report().text.contains(u"No space left on device"_s))
        << last_report().text.toStdString();

    reporter.calls.clear();
    run_extract_job({input, full.path(), {{u"0:00:00"_s, u"0:00:09"_s}}, u"single"_s, true},
                    reporter);
    EXPECT_TRUE(last_report().text.startsWith(u"Operation failed:\nFailed to merge segments:\n"_s))
        << last_report().text.toStdString();
    // The mount itself lives in the private temporary folder; no workspace may stay.
    EXPECT_TRUE(temp.entries().filter(u"trimora-"_s).isEmpty()) << "the workspace is removed";
    expect_input_untouched();
}

TEST_F(Faults, AnOutputFolderThatCannotBeWrittenFailsTheJob)
{
    ScratchMount read_only("ro,size=64k");
    if (!read_only.ok())
        GTEST_SKIP() << "mounting a read-only tmpfs needs root here";

    run_extract_job({input, read_only.path(), {{u"0:00:01"_s, u"0:00:02"_s}}, u"multiple"_s, false},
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

    run_extract_job(
        {input,
         outputs.path(),
         {{u"0:00:00"_s, u"0:00:02"_s}, {u"0:00:04"_s, u"0:00:05"_s}, {u"0:00:08"_s, u"0:00:09"_s}},
         u"multiple"_s,
         false},
        reporter, tools.path());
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

// Runs the whole program on an extract job whose cut hangs, and ends it while the cut
// runs: by closing the window and confirming, or by the given signal. The program must
// end at once, taking its FFmpeg and its workspace with it.
void end_during_job(std::optional<int> signal_number)
{
    // The driver runs from a folder of its own, so that the tools beside it are found
    // first: a real FFprobe and an FFmpeg whose cut hangs after leaving a marker.
    QTemporaryDir program;
    QTemporaryDir work;
    const QString temp = work.filePath(u"tmp"_s);
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString driver = program.filePath(u"close_during_job_driver"_s);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TRIMORA_CLOSE_DRIVER), driver));
    QFile::setPermissions(driver, QFile::permissions(driver) | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::link(real_tool(u"ffprobe"_s), program.filePath(u"ffprobe"_s)));
    const QString marker = work.filePath(u"cut_running"_s);
    write_fake_tool(program.path(), u"ffmpeg"_s,
                    u"case \" $* \" in *\" -map_chapters \"*) echo $$ > "_s + shell_quote(marker)
                        + u"; exec /bin/sleep 60;; esac\n"_s + exec_real_tool_line(u"ffmpeg"_s));
    const QString input = work.filePath(u"clip.mp4"_s);
    ASSERT_TRUE(QFile::copy(media_fixture(u"gop2.mp4"_s), input));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, temp);
    run.setProcessEnvironment(environment);
    QStringList arguments{input, work.filePath(u"out"_s), marker};
    if (signal_number)
        arguments.append(u"wait"_s);
    run.start(driver, arguments);
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 60000))
        << "the cut never started:\n"
        << run.readAll().toStdString();
    // The fake wrote its pid before it became sleep; wait until the text is complete.
    qint64 ffmpeg_pid = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ffmpeg_pid = read_text_file(marker).trimmed().toLongLong();
            return ffmpeg_pid > 0;
        },
        5000));
    // Qt may put its runtime folder there too; only the workspaces count.
    const auto workspaces = [&] { return folder_entries(temp).filter(u"trimora-"_s); };
    if (signal_number) {
        EXPECT_EQ(workspaces().size(), 1) << "the job's workspace exists while it runs";
        ::kill(pid_t(run.processId()), *signal_number);
    }

    // The program may already have ended while the waits above ran the event loop;
    // waitForFinished answers false for a process that is no longer running.
    const bool ended = run.state() == QProcess::NotRunning || run.waitForFinished(2000);
    const QByteArray log = run.readAll();
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program did not end within 2 s:\n" << log.toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << log.toStdString();
    EXPECT_EQ(log.contains("box: Processing in Progress"), !signal_number) << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(ffmpeg_pid); }, 2000))
        << "FFmpeg " << ffmpeg_pid << " is still running";
    EXPECT_EQ(workspaces(), QStringList()) << "the workspace is removed";
    EXPECT_EQ(folder_entries(work.filePath(u"out"_s)), QStringList())
        << "the unfinished output is removed";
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
