#pragma once

#include "media/tool_runner.h"

#include <QString>

#include <stdexcept>

namespace trimora {

// What a failed job was doing, which decides how the failure is worded.
enum class FailureKind {
    // The job as a whole: the text follows "Operation failed:".
    operation,
    // One part of a separate-files extract; the parts before it are written.
    part,
    // FFprobe read the input but found no length in it: the file may be damaged.
    input_length_unreadable,
    // FFprobe could not be run on the input, crashed or hung: the text alone.
    input_tool_failed,
};

// A failure inside a job; what() is the text that says what went wrong.
class JobFailure : public std::runtime_error {
public:
    explicit JobFailure(const QString &text, FailureKind kind = FailureKind::operation,
                        int part = 0)
        : std::runtime_error(text.toStdString())
        , kind(kind)
        , part(part)
    {
    }
    FailureKind kind;
    // The part (from 1) of a FailureKind::part failure.
    int part;
};

// Thrown when the user answers No to a question the job asks: the job stops as it does
// when its tools are stopped, and everything that handles a stop handles this too.
class AnsweredNo : public ToolsStopped {
public:
    const char *what() const noexcept override { return "Declined"; }
};

} // namespace trimora
