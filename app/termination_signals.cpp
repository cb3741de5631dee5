/*
 * Carries a signal from its handler to the event loop through a non-blocking pipe. The handler
 * writes one byte, the notifier sees the read end become readable, and take_signal reads the byte
 * back and passes it to the callback. The pipe is shared by the whole file, because a signal
 * handler is given no object to work on.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace trimora {

#ifdef Q_OS_UNIX
namespace {

constexpr int handled_signals[] = {SIGTERM, SIGINT, SIGHUP};
int signal_pipe[2] = {-1, -1};

void restore_default_actions()
{
    for (const int signal_number : handled_signals)
        std::signal(signal_number, SIG_DFL);
}

extern "C" void write_signal_number(int signal_number)
{
    // The interrupted code may be about to read errno, which a failing write would change.
    const int saved_errno = errno;
    const char byte = static_cast<char>(signal_number);
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

} // namespace
#endif

TerminationSignals::TerminationSignals(std::function<void(int)> on_signal)
    : on_signal(std::move(on_signal))
{
#ifdef Q_OS_UNIX
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::take_signal);
    struct sigaction action = {};
    action.sa_handler = write_signal_number;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, once the pipe that the handler writes to exists.
    for (const int signal_number : handled_signals)
        ::sigaction(signal_number, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_UNIX
    if (!notifier)
        return;
    // The handlers go before the pipe is closed: a signal arriving in between would otherwise
    // write to a closed or reused descriptor.
    restore_default_actions();
    delete notifier;
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
#endif
}

void TerminationSignals::take_signal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    if (::read(signal_pipe[0], &byte, 1) != 1)
        return;
    restore_default_actions();
    notifier->setEnabled(false);
    on_signal(static_cast<unsigned char>(byte));
#endif
}

} // namespace trimora
