#include "media/tool_runner.h"

#include "media/child_processes.h"
#include "media/tool_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <exception>
#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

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
    process.setChildProcessModifier([parent] {
        // The program ignores SIGPIPE for its own sockets; the tool gets the usual default.
        ::signal(SIGPIPE, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127); // the parent died before the request was in place
    });
#endif
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
}

int to_wait_argument(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        limit.count(), 0, std::numeric_limits<int>::max()));
}

ToolResult failure(const QString &text)
{
    return {false, text, QString()};
}

} // namespace

QString default_tool_folder()
{
    return QCoreApplication::applicationDirPath();
}

QString tool_file_name(const QString &tool_name, Platform platform)
{
    return platform == Platform::Windows ? tool_name + u".exe"_s : tool_name;
}

QString find_ffmpeg_path(const QString &tool_name, const QString &base_folder, Platform platform)
{
    const QString folder = base_folder.isEmpty() ? default_tool_folder() : base_folder;
    const QString candidate = QDir(folder).filePath(tool_file_name(tool_name, platform));
    // Any entry counts, a dangling link too: an FFmpeg placed beside the program is meant
    // to be used, so a broken one is reported instead of quietly replaced from the path.
    const QFileInfo entry(candidate);
    return entry.exists() || entry.isSymLink() ? candidate : tool_name;
}

bool check_ffmpeg_availability(const QString &base_folder, std::chrono::milliseconds limit)
{
    try {
        const auto answers = [&](const QString &tool) {
            return run_tool({find_ffmpeg_path(tool, base_folder), u"-version"_s}, limit)
                .succeeded();
        };
        return answers(u"ffmpeg"_s) && answers(u"ffprobe"_s);
    } catch (const std::exception &) {
        return false;
    }
}

ToolResult run_ffmpeg_command(const QStringList &cmd, const QString &base_folder)
{
    if (cmd.isEmpty())
        return failure(u"No command was given to run."_s);
    try {
        QStringList located = cmd;
        if (located.first() == u"ffmpeg")
            located.first() = find_ffmpeg_path(u"ffmpeg"_s, base_folder);
        const ToolRun run = run_tool(located);
        switch (run.outcome) {
        case ToolRun::Outcome::Finished:
            if (run.exit_code == 0)
                return {true, QString(), run.standard_error};
            [[fallthrough]];
        case ToolRun::Outcome::Crashed:
            return failure(run.standard_error.isEmpty() ? describe_silent_failure(cmd, run)
                                                        : run.standard_error);
        case ToolRun::Outcome::NotFound:
            return failure(ffmpeg_not_found_text);
        case ToolRun::Outcome::FailedToStart:
        case ToolRun::Outcome::TimedOut:
        case ToolRun::Outcome::Cancelled:
            break;
        }
        return failure(run.problem);
    } catch (const std::exception &error) {
        return failure(QString::fromUtf8(error.what()));
    }
}

ToolRun run_tool(const QStringList &cmd, std::optional<std::chrono::milliseconds> limit)
{
    ToolRun run;
    if (cmd.isEmpty()) {
        run.problem = u"No command was given to run."_s;
        return run;
    }
    ChildProcesses &children = ChildProcesses::instance();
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
    BoundedCapture output;
    BoundedCapture errors;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { output.append(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { errors.append(process.readAllStandardError()); });
    process.setProgram(program);
    process.setArguments(cmd.mid(1));
    process.start();
    if (!process.waitForStarted(-1)) {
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
    if (!cancelled && limit && !process.waitForFinished(to_wait_argument(*limit))
        && process.state() != QProcess::NotRunning) {
        process.kill();
        timed_out = true;
    }
    process.waitForFinished(-1);
    if (registered)
        children.remove(*registered);
    // A child killed by end_all shows up as a crash; it was the closing that ended it.
    cancelled = cancelled || (process.exitStatus() == QProcess::CrashExit && children.ended());

    output.append(process.readAllStandardOutput());
    errors.append(process.readAllStandardError());
    run.standard_output = decode_tool_output(output.bytes());
    run.standard_error = decode_tool_output(errors.bytes());
    if (timed_out) {
        run.outcome = ToolRun::Outcome::TimedOut;
        run.problem = u"\"%1\" did not finish within %2 ms and was ended."_s.arg(
            program, QString::number(limit->count()));
    } else if (cancelled) {
        run.outcome = ToolRun::Outcome::Cancelled;
        run.problem = u"\"%1\" was ended because the program is closing."_s.arg(program);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        run.outcome = ToolRun::Outcome::Crashed;
        run.problem = u"\"%1\" ended abnormally."_s.arg(program);
    } else {
        run.outcome = ToolRun::Outcome::Finished;
        run.exit_code = process.exitCode();
    }
    return run;
}

QString decode_tool_output(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text;
}

QString ffprobe_failure_text(const QStringList &cmd, const ToolRun &run)
{
    if (run.outcome == ToolRun::Outcome::NotFound)
        return u"FFprobe not found. Please ensure FFmpeg is installed and in your system PATH."_s;
    if (run.outcome == ToolRun::Outcome::Finished || run.outcome == ToolRun::Outcome::Crashed)
        return run.standard_error.trimmed().isEmpty() ? describe_silent_failure(cmd, run)
                                                      : run.standard_error.trimmed();
    return run.problem;
}

QString describe_silent_failure(const QStringList &cmd, const ToolRun &run)
{
    const QString command = cmd.join(u' ');
    switch (run.outcome) {
    case ToolRun::Outcome::Finished:
        return u"The command \"%1\" exited with status %2 without an error message."_s.arg(
            command, QString::number(run.exit_code));
    case ToolRun::Outcome::Crashed:
        return u"The command \"%1\" ended abnormally without an error message."_s.arg(command);
    case ToolRun::Outcome::NotFound:
    case ToolRun::Outcome::FailedToStart:
    case ToolRun::Outcome::TimedOut:
    case ToolRun::Outcome::Cancelled:
        break;
    }
    return run.problem.isEmpty() ? u"The command \"%1\" failed."_s.arg(command) : run.problem;
}

} // namespace trimora
