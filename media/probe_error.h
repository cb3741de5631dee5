#pragma once

#include <QString>

#include <stdexcept>

namespace trimora {

// A probe that a job cannot do without failed; what() says why, in the user's words.
class ProbeError : public std::runtime_error {
public:
    explicit ProbeError(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

} // namespace trimora
