#pragma once

#include <QString>

#include <stdexcept>

namespace trimora {

// A failure inside a job; what() is the text shown after "Operation failed:\n".
class JobFailure : public std::runtime_error {
public:
    explicit JobFailure(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

} // namespace trimora
