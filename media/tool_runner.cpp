#include "media/tool_runner.h"

#include "common/paths.h"
#include "media/job_context.h"
#include "media/tool_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// Decides whether run_tool takes the program as it stands ("/opt/ffmpeg") or searches the system
// path for it ("ffmpeg").
bool names_a_path(const QString &program)
{
#ifdef Q_OS_WIN
    return program.contains(u'/') || program.contains(u'\\');
#else
    return program.contains(u'/');
#endif
}

// Qt puts the failing call in front of the system's text ("execve: Permission denied");
// the user only needs the system's own words.
QString os_description(const QString &error_string)
{
    const qsizetype colon = error_string.lastIndexOf(u": "_s);
    return colon < 0 ? error_string : error_string.mid(colon + 2);
}

void configure_child(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
#ifdef Q_OS_LINUX
    // The tool dies with us, so that a killed program leaves no FFmpeg writing behind.
    const pid_t parent = ::getpid();
    // QProcess starts the child with vfork semantics: it runs in the program's memory until
    // it execs, beside the program's other threads. So it makes the system calls
    // themselves, and nothing else: the C library's wrappers of some (signal, prctl,
    // _exit) are replaced in a ThreadSanitizer build by ones that change the sanitizer's
    // own state, which the child would then corrupt for the whole program.
    process.setChildProcessModifier([parent]() __attribute__((no_sanitize("thread"))) {
        // The program ignores SIGPIPE for its own sockets; the tool gets the usual default
        // (a kernel sigaction of zeros: SIG_DFL, no flags, no mask).
        const struct {
            void *handler;
            unsigned long flags;
            void *restorer;
            unsigned long mask;
        } default_action{};
        ::syscall(SYS_rt_sigaction, SIGPIPE, &default_action, nullptr, sizeof(unsigned long));
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::syscall(SYS_getppid) != parent)
            ::syscall(SYS_exit_group, 127); // the parent died before the request was in place
    });
#endif
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
}

// QProcess takes a negative wait as "for ever", so a negative limit becomes 0 here, and one too
// large for an int becomes the largest int.
int to_wait_argument(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        limit.count(), 0, std::numeric_limits<int>::max()));
}

// "500 ms", "60 s": whole seconds where the limit is one.
QString duration_text(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + u" s"_s;
    return QString::number(limit.count()) + u" ms"_s;
}

ToolResult failure(const QString &text)
{
    return {false, text, QString()};
}

} // namespace

int usable_cores()
{
    return QThread::idealThreadCount();
}

int runs_per_read(int cores)
{
    // A job's first reads are then about eight runs at once (the measurement, the end,
    // the keyframe index, two for the listing, three for the keyframes' bytes).
    return cores >= 8 ? 4 : 1;
}

QString default_tool_folder()
{
    // QCoreApplication works the program's path out on its first use and keeps it without
    // a lock, and the tools are looked for from many threads at once: two first lookups
    // side by side corrupted the heap (a job's first probes, run four to eight at a time).
    static std::mutex lookup;
    const std::lock_guard lock(lookup);
    return QCoreApplication::applicationDirPath();
}

QString tool_file_name(const QString &tool_name, Platform platform)
{
    return platform == Platform::Windows ? tool_name + u".exe"_s : tool_name;
}

// Gives a full path when the folder holds the tool, else the bare name, which run_tool then looks
// up on the system path. An empty base_folder means the program's own folder.
QString find_ffmpeg_path(const QString &tool_name, const QString &base_folder, Platform platform)
{
    const QString folder = base_folder.isEmpty() ? default_tool_folder() : base_folder;
    const QString candidate = QDir(folder).filePath(tool_file_name(tool_name, platform));
    // Any entry counts, a dangling link too: an FFmpeg placed beside the program is meant
    // to be used, so a broken one is reported instead of quietly replaced from the path.
    const QFileInfo entry(candidate);
    // exists() follows links and is false for a dangling one, hence the second question.
    return entry.exists() || entry.isSymLink() ? candidate : tool_name;
}

QString Tools::path(const QString &tool_name) const
{
    return find_ffmpeg_path(tool_name, folder);
}

// The limit holds for each tool separately, so the check can take up to about twice as long.
// FFprobe is not tried once FFmpeg has failed.
bool check_ffmpeg_availability(const Tools &tools, std::chrono::milliseconds limit)
{
    try {
        const auto answers = [&](const QString &tool) {
            return run_tool({tools.path(tool), u"-version"_s}, tools, RunOptions{limit, {}})
                .succeeded();
        };
        return answers(u"ffmpeg"_s) && answers(u"ffprobe"_s);
    } catch (const std::exception &) {
        return false;
    }
}

ToolResult run_ffmpeg_command(const QStringList &cmd, const Tools &tools,
                              const ProgressSink &progress, std::optional<double> bytes_per_second)
{
    if (cmd.isEmpty())
        return failure(u"No command was given to run."_s);
    try {
        QStringList located = cmd;
        if (located.first() == u"ffmpeg")
            located.first() = tools.path(u"ffmpeg"_s);
        RunOptions options{std::nullopt, {}};
        if (progress) {
            // Global options: they go before every input and output.
            located.insert(1, u"-progress"_s);
            located.insert(2, u"pipe:1"_s);
            located.insert(3, u"-nostats"_s);
            options.on_output_line = [&progress, bytes_per_second](const QByteArray &line) {
                if (!bytes_per_second) {
                    if (const std::optional<double> seconds = progress_seconds(line))
                        progress(*seconds);
                } else if (const std::optional<qint64> bytes = progress_bytes(line);
                           bytes && *bytes_per_second > 0) {
                    progress(double(*bytes) / *bytes_per_second);
                }
            };
        }
        const ToolRun run = run_tool(located, tools, options);
        switch (run.outcome) {
        case ToolRun::Outcome::Finished:
            if (run.exit_code == 0)
                return {true, QString(), run.standard_error};
            [[fallthrough]];
        case ToolRun::Outcome::Crashed:
            return failure(failure_with_log(cmd, run, run.standard_error));
        case ToolRun::Outcome::NotFound:
            return failure(ffmpeg_not_found_text);
        case ToolRun::Outcome::FailedToStart:
        case ToolRun::Outcome::TimedOut:
        case ToolRun::Outcome::Cancelled:
            break;
        }
        return failure(run.problem);
    } catch (const ToolsStopped &) {
        throw;
    } catch (const std::exception &error) {
        return failure(QString::fromUtf8(error.what()));
    }
}

ToolRun run_tool(const QStringList &cmd, const Tools &tools, const RunOptions &options)
{
    ToolRun run;
    if (cmd.isEmpty()) {
        run.problem = u"No command was given to run."_s;
        return run;
    }
    if (tools.stop.stop_requested())
        throw ToolsStopped();
    ChildProcesses &children = tools.context().children();
    if (children.ended()) {
        run.outcome = ToolRun::Outcome::Cancelled;
        run.problem = u"The program is closing, so the tool was not started."_s;
        return run;
    }

    QString program = cmd.first();
    if (!names_a_path(program))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo::exists(program)) {
        run.outcome = ToolRun::Outcome::NotFound;
        run.problem = u"The program \"%1\" was not found."_s.arg(cmd.first());
        return run;
    }

    QProcess process;
    configure_child(process);
    // Both streams are taken as the tool writes them, so that a tool that prints without
    // end costs a bounded amount of memory. The waits below emit these signals.
    BoundedCapture output(options.output_part_bytes, options.output_part_bytes);
    BoundedCapture errors;
    QByteArray partial_line;
    const auto take_output = [&](const QByteArray &bytes) {
        output.append(bytes);
        if (!options.on_output_line)
            return;
        partial_line += bytes;
        qsizetype begin = 0;
        for (qsizetype end; (end = partial_line.indexOf('\n', begin)) >= 0; begin = end + 1)
            options.on_output_line(partial_line.mid(begin, end - begin).trimmed());
        partial_line.remove(0, begin);
        // A line without end is no report line; it must not grow without bound either.
        if (partial_line.size() > 4096)
            partial_line.clear();
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { take_output(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { errors.append(process.readAllStandardError()); });
    process.setProgram(program);
    process.setArguments(cmd.mid(1));
    bool running = false;
    {
        const std::unique_lock starting = lock_for_starts();
        process.start();
        running = process.waitForStarted(-1);
    }
    if (!running) {
        run.outcome = ToolRun::Outcome::FailedToStart;
        run.problem =
            u"Could not start \"%1\": %2"_s.arg(program, os_description(process.errorString()));
        return run;
    }

    const std::optional<ChildProcesses::Token> registered = children.add(process.processId());
    bool cancelled = !registered;
    if (cancelled)
        process.kill();
    bool timed_out = false;
    bool stopped = false;
    // Waits in short steps, so that a stop request ends the tool within one step.
    constexpr std::chrono::milliseconds step{50};
    const auto started = std::chrono::steady_clock::now();
    while (!cancelled && process.state() != QProcess::NotRunning) {
        if (tools.stop.stop_requested()) {
            process.kill();
            stopped = true;
            break;
        }
        std::chrono::milliseconds wait = step;
        if (options.limit) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            if (spent >= *options.limit) {
                process.kill();
                timed_out = true;
                break;
            }
            wait = std::min(wait, *options.limit - spent);
        }
        process.waitForFinished(to_wait_argument(wait));
    }
    process.waitForFinished(-1);
    if (registered)
        children.remove(*registered);
    if (stopped)
        throw ToolsStopped();
    // A child killed by end_all shows up as a crash; it was the closing that ended it.
    cancelled = cancelled || (process.exitStatus() == QProcess::CrashExit && children.ended());

    take_output(process.readAllStandardOutput());
    errors.append(process.readAllStandardError());
    run.standard_output = decode_tool_output(output.bytes());
    run.standard_error = decode_tool_output(errors.bytes());
    if (timed_out) {
        run.outcome = ToolRun::Outcome::TimedOut;
        run.problem = u"\"%1\" did not finish within %2 and was ended."_s.arg(
            program, duration_text(*options.limit));
    } else if (cancelled) {
        run.outcome = ToolRun::Outcome::Cancelled;
        run.problem = u"\"%1\" was ended because the program is closing."_s.arg(program);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        run.outcome = ToolRun::Outcome::Crashed;
        run.exit_code = process.exitCode();
        run.problem = crash_text(program, run.exit_code);
    } else {
        run.outcome = ToolRun::Outcome::Finished;
        run.exit_code = process.exitCode();
    }
    return run;
}

RunOptions probe_options()
{
    return RunOptions{probe_time_limit, {}};
}

namespace {

// The whole number after the key of one "-progress" line, when it is one at or above 0.
std::optional<qint64> progress_number(const QByteArray &line, QByteArrayView key)
{
    if (!line.startsWith(key))
        return std::nullopt;
    bool ok = false;
    const qint64 value = line.mid(key.size()).trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> progress_seconds(const QByteArray &line)
{
    const std::optional<qint64> microseconds = progress_number(line, "out_time_us=");
    return microseconds ? std::optional(double(*microseconds) / 1e6) : std::nullopt;
}

std::optional<qint64> progress_bytes(const QByteArray &line)
{
    return progress_number(line, "total_size=");
}

QString decode_tool_output(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    // Pairs go first; otherwise "\r\n" would become two line breaks. A lone "\r", with which a
    // tool redraws its status line, then starts a new line.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text;
}

QString ffprobe_failure_text(const QStringList &cmd, const ToolRun &run)
{
    if (run.outcome == ToolRun::Outcome::NotFound)
        return u"FFprobe not found. Please ensure FFmpeg is installed and in your system PATH."_s;
    if (run.outcome == ToolRun::Outcome::Finished || run.outcome == ToolRun::Outcome::Crashed)
        return failure_with_log(cmd, run, run.standard_error.trimmed());
    return run.problem;
}

QString failure_with_log(const QStringList &cmd, const ToolRun &run, const QString &log)
{
    // Only the test is trimmed; the log itself is passed on with its line breaks as they are.
    if (log.trimmed().isEmpty())
        return describe_silent_failure(cmd, run);
    // A log that stops short would read like the tool's own complaint.
    if (run.outcome == ToolRun::Outcome::Crashed)
        return run.problem + u"\n\n"_s + log;
    return log;
}

QString tool_display_name(const QString &program, Platform platform)
{
    QString name = file_name(program, platform);
    // The ending is dropped in any case and on any platform, so "FFPROBE.EXE" is shown as
    // "FFprobe".
    if (name.endsWith(u".exe"_s, Qt::CaseInsensitive))
        name.chop(4);
    if (name.compare(u"ffmpeg"_s, Qt::CaseInsensitive) == 0)
        return u"FFmpeg"_s;
    if (name.compare(u"ffprobe"_s, Qt::CaseInsensitive) == 0)
        return u"FFprobe"_s;
    return name;
}

QString crash_text(const QString &program, int code, Platform platform)
{
    const QString name = tool_display_name(program, platform);
    // Windows reports a crash as a 32-bit code, which an int may show as negative: -1073741819
    // becomes "C0000005". Small codes are filled up with zeros to eight digits.
    if (platform == Platform::Windows)
        return u"%1 ended abnormally (code 0x%2)."_s.arg(
            name, QString::number(quint32(code), 16).toUpper().rightJustified(8, u'0'));
    return u"%1 was ended by signal %2."_s.arg(name).arg(code);
}

QString describe_silent_failure(const QStringList &cmd, const ToolRun &run)
{
    const QString command = cmd.join(u' ');
    switch (run.outcome) {
    case ToolRun::Outcome::Finished:
        // Both values go into one arg call, which fills the places in a single pass. In a chain, a
        // "%2" inside the command, as in "frame%2d.png", would be taken for the second place.
        return u"The command \"%1\" exited with status %2 without an error message."_s.arg(
            command, QString::number(run.exit_code));
    case ToolRun::Outcome::Crashed:
        return run.problem;
    case ToolRun::Outcome::NotFound:
    case ToolRun::Outcome::FailedToStart:
    case ToolRun::Outcome::TimedOut:
    case ToolRun::Outcome::Cancelled:
        break;
    }
    return run.problem.isEmpty() ? u"The command \"%1\" failed."_s.arg(command) : run.problem;
}

} // namespace trimora
