#pragma once

#include <QString>

#include <stdexcept>

namespace trimora {

// How the media layer fails: a probe that a job cannot do without failed; what() says
// why, in the user's words. A stop of the tools is no failure (ToolsStopped).
class ProbeError : public std::runtime_error {
public:
    explicit ProbeError(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

// A duration probe that failed; what() starts with "Failed to get video duration: ".
class DurationError : public ProbeError {
public:
    explicit DurationError(const std::string &what, bool tool_failed = false)
        : ProbeError(QString::fromStdString(what))
        , tool_failed(tool_failed)
    {
    }
    // FFprobe could not be run, crashed or hung: that says nothing about the file.
    bool tool_failed;
};

} // namespace trimora
