#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace trimora {

// Turns SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, a logout) into a call on the UI
// thread, so that the program can end as a confirmed close does. The handler only
// writes the signal's number into a pipe that the event loop watches. After the first
// signal the default actions return, so a second one ends a program that hangs. Only
// one may exist at a time; elsewhere than POSIX it does nothing.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void(int signal_number)> on_signal);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    void take_signal();

    std::function<void(int)> on_signal;
    QSocketNotifier *notifier = nullptr;
};

} // namespace trimora
