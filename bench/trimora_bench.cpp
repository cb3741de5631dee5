// The driver of bench/run: runs one job body on real files, times the keyframe label's
// probe or a job's keyframe index read, or starts the real window and times its first
// paint. It is no test.

#include "app/application.h"
#include "app/dialogs.h"
#include "app/job_outcome_text.h"
#include "app/main_window.h"
#include "jobs/delete_job.h"
#include "jobs/extract_job.h"
#include "jobs/job_reporter.h"
#include "jobs/merge_job.h"
#include "media/input_layout.h"
#include "media/job_context.h"
#include "media/keyframe_index.h"
#include "media/probes.h"
#include "timecode/timecode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

using Clock = std::chrono::system_clock;

// Taken first thing in main, so that the time before main (loading the libraries,
// static initialisation) can be told apart from the program's own start.
Clock::time_point main_entered;

void print_line(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

double milliseconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// When the process was started: the wall clock that bench/run puts in
// TRIMORA_BENCH_LAUNCHED_AT just before it starts the driver (bash's EPOCHREALTIME, to
// the microsecond), else the kernel's start time of this process (to a clock tick).
std::optional<Clock::time_point> launch_time()
{
    bool ok = false;
    const double launched_s = qEnvironmentVariable("TRIMORA_BENCH_LAUNCHED_AT").toDouble(&ok);
    if (ok && launched_s > 0)
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(launched_s)));

#ifdef Q_OS_LINUX
    QFile stat(u"/proc/self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces; the fields after it do not.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // starttime is field 22 of the line, the 20th after the name, in clock ticks since boot.
    timespec since_boot{};
    if (fields.size() < 20 || clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
        return std::nullopt;
    const double start_s = fields[19].toDouble() / double(sysconf(_SC_CLK_TCK));
    const double age_s = double(since_boot.tv_sec) + double(since_boot.tv_nsec) / 1e9 - start_s;
    return Clock::now()
           - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(age_s));
#else
    return std::nullopt;
#endif
}

// Statuses go to standard output with the time since the job started, which shows
// where the time goes (probes, cuts, join); boxes go to standard error.
class PrintingReporter : public JobReporter {
public:
    explicit PrintingReporter(const QElapsedTimer &clock)
        : clock(clock)
    {
    }

    void status(const QString &text, int) override
    {
        const QString ms = QString::number(clock.elapsed()).rightJustified(7);
        print_line(stdout, u"[%1 ms] %2"_s.arg(ms, text));
    }
    void error(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text);
        failed = true;
    }
    void warning(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text);
        warned = true;
    }
    // The bench measures whole jobs: it goes on, and says what it was asked.
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text + u" (answered Yes)"_s);
        return true;
    }

    bool failed = false;
    bool warned = false;

private:
    const QElapsedTimer &clock;
};

// The window's boxes, printed; no box may stop the measured start.
class PrintingDialogs : public Dialogs {
public:
    void error(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text);
    }
    void warning(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text);
    }
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text + u" (yes)"_s);
        return true;
    }
    QString open_file(const QString &, const QString &) override { return {}; }
    QStringList open_files(const QString &, const QString &) override { return {}; }
    QString choose_folder(const QString &) override { return {}; }
};

int usage()
{
    print_line(stderr,
               u"usage: trimora_bench extract IN OUTDIR [--multiple] [--no-chapters] S-E...\n"
               u"       trimora_bench delete IN OUTDIR [--no-chapters] S-E...\n"
               u"       trimora_bench merge OUTDIR [--name NAME] [--no-chapters] [--unprobed] FILE...\n"
               u"       trimora_bench label FILE\n"
               u"       trimora_bench index FILE N\n"
               u"       trimora_bench first-paint\n"
               u"S and E are time codes (HH:MM:SS[.fff])."_s);
    return 64;
}

struct Options {
    bool multiple = false;
    bool chapters = true;
    bool unprobed = false;
    QString name;
    QStringList rest;
};

std::optional<Options> parse_options(const QStringList &args)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--multiple")
            options.multiple = true;
        else if (arg == u"--no-chapters")
            options.chapters = false;
        else if (arg == u"--unprobed")
            options.unprobed = true;
        else if (arg == u"--name" && i + 1 < args.size())
            options.name = args[++i];
        else if (arg.startsWith(u"--"_s))
            return std::nullopt;
        else
            options.rest.append(arg);
    }
    return options;
}

// "S-E" as two trimmed time codes; time codes hold no "-", so one split is enough.
std::optional<TimeRange> parse_range(const QString &text)
{
    const QStringList pieces = text.split(u'-');
    if (pieces.size() != 2 || !validate_time_format(pieces[0].trimmed())
        || !validate_time_format(pieces[1].trimmed()))
        return std::nullopt;
    return TimeRange{time_to_seconds(pieces[0].trimmed()), time_to_seconds(pieces[1].trimmed())};
}

std::optional<std::vector<TimeRange>> parse_ranges(const QStringList &texts)
{
    std::vector<TimeRange> ranges;
    for (const QString &text : texts) {
        const auto range = parse_range(text);
        if (!range) {
            print_line(stderr, u"not a range: "_s + text);
            return std::nullopt;
        }
        ranges.push_back(*range);
    }
    return ranges;
}

// Watches, while a job runs, the files it writes: every file changed since the watch
// began in its output folder, in the job workspaces of the temporary folder, and in
// hidden folders beside the output. A
// file's bytes count once, at the largest size it was seen at, under whatever names it
// had (the hidden output becomes the final one by a rename); the temporary space is
// what the workspaces and hidden folders hold together, at its peak. Seen every 10 ms (or
// less often while a walk takes long), so a file that lives for less can be missed.
class WrittenFiles {
public:
    explicit WrittenFiles(QString output_folder)
        : output_folder(std::move(output_folder))
        , began(QDateTime::currentDateTime())
        , watcher([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto began_look = std::chrono::steady_clock::now();
                look();
                // A workspace of many pieces takes a while to walk: the watch stays a
                // small share of the time it watches. The job's end ends the wait at
                // once, so that the watch adds nothing to the job's time.
                std::unique_lock lock(pause_mutex);
                pause.wait_for(lock, stop,
                               std::max<std::chrono::steady_clock::duration>(
                                   std::chrono::milliseconds(10),
                                   4 * (std::chrono::steady_clock::now() - began_look)),
                               [] { return false; });
            }
            look();
        })
    {
    }

    // Stops watching and gives the bytes written and the peak temporary space.
    std::pair<qint64, qint64> finish()
    {
        watcher.request_stop();
        watcher.join();
        qint64 written = 0;
        for (const auto &[path, size] : largest)
            written += size;
        return {written, peak_temporary};
    }

private:
    void look()
    {
        qint64 temporary = 0;
        const auto walk = [&](const QString &folder, bool counts_as_temporary) {
            QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                files.next();
                if (files.fileInfo().lastModified() < began)
                    continue;
                const qint64 size = files.fileInfo().size();
                struct stat status {};
                if (::stat(QFile::encodeName(files.filePath()).constData(), &status) != 0)
                    continue;
                // A name first seen on a file that another name held at the same size
                // is that file renamed; a new file that got a freed number starts anew.
                auto [known, fresh] = names.try_emplace(files.filePath(), 0);
                if (fresh) {
                    const auto renamed = by_inode.find(status.st_ino);
                    known->second = renamed != by_inode.end() && largest[renamed->second] == size
                                        ? renamed->second
                                        : next_file++;
                }
                by_inode[status.st_ino] = known->second;
                qint64 &seen = largest[known->second];
                seen = std::max(seen, size);
                if (counts_as_temporary)
                    temporary += size;
            }
        };
        for (const QFileInfo &workspace :
             QDir(QDir::tempPath())
                 .entryInfoList({u"trimora-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot))
            walk(workspace.filePath(), true);
        for (const QFileInfo &hidden :
             QDir(output_folder)
                 .entryInfoList({u".trimora*"_s}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            walk(hidden.filePath(), true);
        walk(output_folder, false);
        peak_temporary = std::max(peak_temporary, temporary);
    }

    QString output_folder;
    QDateTime began;
    // Each file by a number of its own, under each of its names and its inode.
    std::map<QString, int> names;
    std::map<ino_t, int> by_inode;
    std::map<int, qint64> largest;
    int next_file = 0;
    qint64 peak_temporary = 0;
    std::mutex pause_mutex;
    std::condition_variable_any pause;
    std::jthread watcher;
};

int run_job(const QString &job, const Options &options)
{
    QElapsedTimer clock;
    PrintingReporter reporter(clock);
    JobContext context;
    const Tools tools(context);
    std::optional<WrittenFiles> written;

    if (job == u"extract" || job == u"delete") {
        if (options.rest.size() < 3)
            return usage();
        const QString input = options.rest[0];
        const QString output_folder = options.rest[1];
        auto ranges = parse_ranges(options.rest.mid(2));
        if (!ranges)
            return 64;

        clock.start();
        written.emplace(output_folder);
        if (job == u"extract")
            report_outcome(
                run_extract_job({input, output_folder, sorted_by_start(*ranges),
                                 options.multiple ? ExtractMode::separate : ExtractMode::joined,
                                 options.chapters},
                                reporter, tools),
                reporter);
        else
            report_outcome(
                run_delete_job({input, output_folder, *ranges, options.chapters}, reporter, tools),
                reporter);
    } else {
        if (options.rest.size() < 2)
            return usage();
        const QString output_folder = options.rest[0];
        const QStringList files = options.rest.mid(1);
        // The first file's extension keeps the output joinable by the same demuxer.
        const QString name = options.name.isEmpty()
                                 ? u"merged."_s + QFileInfo(files.front()).suffix()
                                 : options.name;
        MergeJobInputs inputs{files, output_folder, name, options.chapters, {}};
        if (options.unprobed) {
            clock.start();
            written.emplace(output_folder);
            report_outcome(run_merge_job(inputs, reporter, tools), reporter);
        } else {
            // As the Merge tab probes its files when they are added, before Execute; what
            // Execute then does is timed: it finds them unchanged, and the job runs.
            const StampedProbes added = probe_and_stamp(files, tools);
            clock.start();
            written.emplace(output_folder);
            std::vector<MediaStreams> probed;
            for (const std::optional<MediaStreams> &media :
                 probe_merge_files(files, tools, added)) {
                if (!media || !media->video_info()) {
                    print_line(stderr, u"a file could not be probed"_s);
                    return 1;
                }
                probed.push_back(*media);
            }
            take_merge_probes(inputs, probed);
            report_outcome(run_merge_job(inputs, reporter, tools), reporter);
        }
    }

    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    print_line(stdout, u"wall_s=%1"_s.arg(seconds, 0, 'f', 3));
    if (written) {
        const auto [bytes, peak] = written->finish();
        print_line(stdout, u"written_bytes=%1 peak_temp_bytes=%2"_s.arg(bytes).arg(peak));
    }
    if (reporter.failed)
        return 1;
    if (reporter.warned)
        return 2;
    return 0;
}

// The probe behind the "Keyframe Interval" label, as the window runs it for a newly
// chosen input (the process is already running then, so its start is not counted).
int time_label(const QString &file)
{
    if (!QFileInfo(file).isFile()) {
        print_line(stderr, u"no such file: "_s + file);
        return 66;
    }
    JobContext context;
    QElapsedTimer clock;
    clock.start();
    const double interval = get_keyframe_interval(file, Tools(context));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    print_line(stdout, u"label_ms=%1 interval_s=%2"_s.arg(ms, 0, 'f', 1).arg(interval, 0, 'f', 3));
    return 0;
}

// The keyframe index a job reads before it cuts, for N ranges spread evenly over the
// file: range k covers slot 2k+1 of 2N+1 equal slots, so every start and end falls
// inside the file and apart from the others. Only the index read is timed; the
// duration and start time are read first, as a job has them by then.
int time_index(const QString &file, const QString &count_text)
{
    bool ok = false;
    const int count = count_text.toInt(&ok);
    if (!ok || count < 1)
        return usage();
    if (!QFileInfo(file).isFile()) {
        print_line(stderr, u"no such file: "_s + file);
        return 66;
    }
    JobContext context;
    const Tools tools(context);
    try {
        // What a job measures first, untimed.
        const auto [layout, duration] = measure_input_file(file, tools);
        if (!layout.has_video()) {
            print_line(stderr, u"no video stream: "_s + file);
            return 1;
        }
        std::vector<double> starts;
        std::vector<double> ends;
        const double slot = duration / (2 * count + 1);
        for (int k = 0; k < count; ++k) {
            starts.push_back((2 * k + 1) * slot);
            ends.push_back((2 * k + 2) * slot);
        }

        QElapsedTimer clock;
        clock.start();
        read_keyframe_index(file, starts, layout.start_time, tools, ends);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const qsizetype points = qsizetype(starts.size() + ends.size());
        print_line(stdout, u"index_ms=%1 points=%2 per_point_ms=%3"_s.arg(ms, 0, 'f', 1)
                               .arg(points)
                               .arg(ms / double(points), 0, 'f', 1));
    } catch (const std::runtime_error &e) {
        print_line(stderr, QString::fromUtf8(e.what()));
        return 1;
    }
    return 0;
}

int run(const QStringList &args)
{
    if (args.isEmpty())
        return usage();
    const QString command = args[0];
    if (command == u"label")
        return args.size() == 2 ? time_label(args[1]) : usage();
    if (command == u"index")
        return args.size() == 3 ? time_index(args[1], args[2]) : usage();
    if (command != u"extract" && command != u"delete" && command != u"merge")
        return usage();
    const auto options = parse_options(args.mid(1));
    if (!options)
        return usage();
    return run_job(command, *options);
}

// Notes the first paint of the window, then ends the program once the work that the
// window started in the background (the tool check) is over, so that it leaves cleanly.
// A child of the window's Trimora, so that it goes before the application does.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(Trimora &trimora, std::optional<Clock::time_point> launched, bool &painted)
        : QObject(&trimora)
        , trimora(trimora)
        , launched(launched)
        , painted(painted)
    {
        done_poll.setInterval(5);
        connect(&done_poll, &QTimer::timeout, this, [this] {
            if (!this->trimora.has_background_work())
                QCoreApplication::quit();
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == &trimora.window()) {
            painted = true;
            const Clock::time_point now = Clock::now();
            print_line(stdout,
                       u"first_paint_ms=%1 since_main_ms=%2"_s
                           .arg(launched ? milliseconds_between(*launched, now) : -1.0, 0, 'f', 1)
                           .arg(milliseconds_between(main_entered, now), 0, 'f', 1));
            done_poll.start();
        }
        return false;
    }

private:
    Trimora &trimora;
    std::optional<Clock::time_point> launched;
    bool &painted;
    QTimer done_poll;
};

// The program's own start (the application, the stale workspace sweep, the window) up to
// the first paint of its window.
int time_first_paint(int argc, char *argv[])
{
    const std::optional<Clock::time_point> launched = launch_time();
    PrintingDialogs dialogs;
    bool painted = false;
    const int status = run_application(argc, argv, &dialogs, [&](Trimora &trimora) {
        auto *watch = new FirstPaintWatch(trimora, launched, painted);
        QCoreApplication::instance()->installEventFilter(watch);
        // A window that never paints must not hold bench/run for ever.
        QTimer::singleShot(60'000, watch, [] {
            print_line(stderr, u"the window was not painted within 60 s"_s);
            QCoreApplication::exit(1);
        });
    });
    return status == 0 && !painted ? 1 : status;
}

} // namespace
} // namespace trimora

int main(int argc, char *argv[])
{
    trimora::main_entered = trimora::Clock::now();
    // The window needs a QApplication of its own, made by the program's start itself.
    if (argc == 2 && std::strcmp(argv[1], "first-paint") == 0)
        return trimora::time_first_paint(argc, argv);
    QCoreApplication app(argc, argv);
    return trimora::run(QCoreApplication::arguments().mid(1));
}
