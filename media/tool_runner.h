#pragma once

#include "common/platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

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
bool check_ffmpeg_availability(const QString &base_folder = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs an FFmpeg command; a first element of exactly "ffmpeg" is located first.
ToolResult run_ffmpeg_command(const QStringList &cmd, const QString &base_folder = {});

// Runs cmd[0] with the other elements as its arguments, without a shell, standard
// input from the null device, both outputs captured and decoded: each whole when it
// fits, else its first and last parts (see BoundedCapture). Without a limit it waits
// for the tool however long it runs.
ToolRun run_tool(const QStringList &cmd,
                 std::optional<std::chrono::milliseconds> limit = std::nullopt);

// UTF-8 with U+FFFD for invalid bytes, then CR LF and lone CR turned into LF.
QString decode_tool_output(const QByteArray &bytes);

// Why an FFprobe run failed, in the user's words: the not-found text, what the tool wrote
// to standard error (trimmed), or how it ended.
QString ffprobe_failure_text(const QStringList &cmd, const ToolRun &run);

// The text for a run that failed without writing to standard error: it names the
// command and how it ended.
QString describe_silent_failure(const QStringList &cmd, const ToolRun &run);

} // namespace trimora
