#pragma once

#include "common/platform.h"
#include "media/tool_output.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace trimora {

// The outcome of an FFmpeg command: success with an empty text, or failure with the
// tool's standard error text or a description of the problem.
struct ToolResult {
    bool success = false;
    QString error;
    // A successful run's standard error: the warnings of a run that still ended well.
    QString warnings;
};

// What one run of a tool came to, before a caller turns it into its own result.
struct ToolRun {
    enum class Outcome {
        Finished,      // ended by itself; see exit_code
        Crashed,       // ended by a signal or an abnormal termination
        NotFound,      // no such program
        FailedToStart, // it exists but could not be started; see problem
        TimedOut,      // ran past the limit and was ended
        Cancelled,     // refused or ended because the program is closing
    };
    Outcome outcome = Outcome::FailedToStart;
    int exit_code = -1;
    QString standard_output;
    QString standard_error;
    QString problem; // the system's description when the run did not finish

    bool succeeded() const { return outcome == Outcome::Finished && exit_code == 0; }
};

inline const QString ffmpeg_not_found_text =
    QStringLiteral("FFmpeg not found. Please ensure FFmpeg is installed and in your system PATH.");

class JobContext;

// Where the tools are, what may stop their runs and the context they run in: the one
// value handed to whatever runs them (a job, a probe worker). An empty folder means
// default_tool_folder(); without a stop, nothing but the context's end stops them.
struct Tools {
    explicit Tools(JobContext &context, QString folder = {}, std::stop_token stop = {})
        : folder(std::move(folder))
        , stop(std::move(stop))
        , job_context(&context)
    {
    }
    QString folder;
    // Once a stop is requested, a running tool is ended and no further one starts: the
    // run throws ToolsStopped.
    std::stop_token stop;

    // Where the runs register their processes, and the jobs their files and helpers.
    JobContext &context() const { return *job_context; }

    // The tool's path as find_ffmpeg_path gives it for this folder.
    QString path(const QString &tool_name) const;

private:
    JobContext *job_context;
};

// Thrown by a tool run whose Tools were asked to stop: the job that owns them was
// cancelled, and nothing it was doing should be reported as a failure.
class ToolsStopped : public std::exception {
public:
    const char *what() const noexcept override { return "Cancelled"; }
};

// How long a probe may take before it counts as failed: FFprobe reads a few packets or
// headers, so a run this long means a hung tool or an unreadable file.
inline constexpr std::chrono::seconds probe_time_limit{60};

// The cores that this program and its tools may run on (its processor affinity).
int usable_cores();

// How many runs side by side each of a job's first reads is shared among (the keyframes'
// bytes; two for the packet listing): a job makes several reads at once anyway (the
// measurement, the end, the keyframe index, the listing), and shares each further only
// where there are cores for all those runs; on fewer, another run only adds its start.
int runs_per_read(int cores);

// The folder that is searched for the tools before the search path: the folder of
// the running executable, in development and packaged runs alike.
QString default_tool_folder();

// "ffmpeg.exe" on Windows, the bare name elsewhere.
QString tool_file_name(const QString &tool_name, Platform platform = current_platform());

// The full path of the tool in the base folder when an entry of that name is there,
// else the bare tool name for the search path. Worked out afresh on every call; an
// empty base folder means default_tool_folder().
QString find_ffmpeg_path(const QString &tool_name, const QString &base_folder = {},
                         Platform platform = current_platform());

// True when "ffmpeg -version" and then "ffprobe -version" both exit with status 0.
// A run that has not ended within the limit is ended and counts as a failure.
bool check_ffmpeg_availability(const Tools &tools,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Called with how many seconds of output FFmpeg has written so far.
using ProgressSink = std::function<void(double seconds_written)>;

// Runs an FFmpeg command; a first element of exactly "ffmpeg" is located first. With a
// progress sink, FFmpeg reports its progress on standard output and the sink hears it:
// the time written, or with bytes_per_second the bytes written at that rate (FFmpeg's
// time is counted from a moment of its own choice under -copyts).
// Throws ToolsStopped when the tools were asked to stop.
ToolResult run_ffmpeg_command(const QStringList &cmd, const Tools &tools,
                              const ProgressSink &progress = {},
                              std::optional<double> bytes_per_second = std::nullopt);

// What else a run may be given.
struct RunOptions {
    // Past it the tool is ended and the run has timed out; none: however long it runs.
    std::optional<std::chrono::milliseconds> limit;
    // Hears each complete line of standard output as it comes, besides the capture.
    std::function<void(const QByteArray &line)> on_output_line;
    // How much of the start and of the end of standard output is kept (see
    // BoundedCapture); an output that is read whole, such as a packet listing, needs room.
    qsizetype output_part_bytes = BoundedCapture::default_part_bytes;
};

// Runs cmd[0] with the other elements as its arguments, without a shell, standard
// input from the null device, both outputs captured and decoded: each whole when it
// fits, else its first and last parts (see BoundedCapture). The process is registered in
// the tools' context while it runs; a stop of the tools ends it (or keeps it from
// starting) and throws ToolsStopped.
ToolRun run_tool(const QStringList &cmd, const Tools &tools, const RunOptions &options = {});

// How a probe runs: within probe_time_limit.
RunOptions probe_options();

// The seconds of output in one line of FFmpeg's "-progress" report ("out_time_us=..."),
// or nothing for any other line.
std::optional<double> progress_seconds(const QByteArray &line);
// The bytes written in one such line ("total_size=..."), nothing for other lines.
std::optional<qint64> progress_bytes(const QByteArray &line);

// UTF-8 with U+FFFD for invalid bytes, then CR LF and lone CR turned into LF.
QString decode_tool_output(const QByteArray &bytes);

// Why an FFprobe run failed, in the user's words: the not-found text, what the tool wrote
// to standard error (trimmed), or how it ended.
QString ffprobe_failure_text(const QStringList &cmd, const ToolRun &run);

// The text of a failed run that ended or crashed, around what it logged: the log, after
// how the tool ended where it crashed; without a log, describe_silent_failure.
QString failure_with_log(const QStringList &cmd, const ToolRun &run, const QString &log);

// The text for a run that failed without writing to standard error: the command and its
// exit status, or how the tool ended (crash_text).
QString describe_silent_failure(const QStringList &cmd, const ToolRun &run);

// How a tool that did not end by itself ended: "FFmpeg was ended by signal 11." where
// the system ends programs by signals (code: the signal), else "FFmpeg ended abnormally
// (code 0xC0000005)." (code: the exception code). program: the tool's path or name.
QString crash_text(const QString &program, int code, Platform platform = current_platform());

// The tool's name as the user knows it: "FFmpeg" and "FFprobe" for those tools,
// else the file name without ".exe".
QString tool_display_name(const QString &program, Platform platform = current_platform());

} // namespace trimora
