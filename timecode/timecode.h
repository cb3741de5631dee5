#pragma once

#include <QString>

#include <stdexcept>

namespace trimora {

// A time code that could not be converted; what() is the message for the user.
class TimecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for H:MM:SS or HH:MM:SS with an optional fraction of one to three digits,
// minutes and seconds below 60, ASCII digits only, nothing around it.
bool validate_time_format(const QString &time_str);

// Seconds of a typed time code. Throws TimecodeError("Invalid time format: " + text).
double time_to_seconds(const QString &time_str);

// Display form HH:MM:SS.mmm of a whole number of milliseconds.
// Throws TimecodeError("Invalid milliseconds value: " + text).
QString milliseconds_to_time(const QString &milliseconds);

} // namespace trimora
