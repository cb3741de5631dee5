#pragma once

#include "common/platform.h"
#include "media/job_context.h"
#include "media/stream_probe.h"
#include "media/tool_runner.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace trimora {

// FFprobe's input argument that reads the file at `path` once a writer has opened and
// closed the pipe at `pipe`: FFmpeg's concat protocol opens the pipe first, which waits for
// the writer, then the file, and reads the pipe's empty stream followed by the file, which
// is the file's bytes alone. Nothing where FFmpeg cannot be told so: on Windows, which has
// no such pipes, and for a name that holds the protocol's separator "|".
std::optional<QString> held_input_argument(const QString &pipe, const QString &path,
                                           Platform platform = current_platform());

// A probe of a file that FFmpeg is still writing, started ahead: FFprobe's own start is
// most of a short probe's time, and it spends it while FFmpeg writes. The run then waits
// at a pipe and opens the file only once `read` lets it, after the writing has ended, so
// that it reads exactly what a probe started then would.
class HeldProbe {
public:
    // Starts probe_input_streams (with the planned length, when known) on path, with the
    // pipe made in folder. Nothing where that cannot be done (see held_input_argument; a
    // folder that takes no pipe): the caller probes afterwards instead.
    static std::unique_ptr<HeldProbe> start(const QString &path,
                                            std::optional<double> planned_length_s,
                                            const QString &folder, const Tools &tools);
    // Ends the run if it still goes, waits for it and removes the pipe.
    ~HeldProbe();
    HeldProbe(const HeldProbe &) = delete;
    HeldProbe &operator=(const HeldProbe &) = delete;

    // Lets the run open the file, which must be whole by now, and gives what it read
    // (within probe_time_limit of this call). Nothing when it read nothing usable: it
    // failed, was stopped, or never reached the pipe. The caller then probes afresh; a
    // result is only ever the file's own. Once only.
    std::optional<MediaStreams> read();

private:
    HeldProbe(QString pipe, const Tools &tools);
    bool open_the_way();

    QString pipe;
    std::stop_source stop;
    // The caller's stop ends the run too.
    std::optional<std::stop_callback<std::function<void()>>> caller_stop;
    Tools run_tools;
    TaskResult<std::optional<MediaStreams>> run;
};

} // namespace trimora
