#include "media/held_probe.h"

#include "common/paths.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {

std::optional<QString> held_input_argument(const QString &pipe, const QString &path,
                                           Platform platform)
{
    if (platform == Platform::Windows || pipe.contains(u'|') || path.contains(u'|'))
        return std::nullopt;
    // "file:" keeps a colon in a name from being read as a protocol's.
    return u"concat:file:"_s + pipe + u"|file:"_s + path;
}

HeldProbe::HeldProbe(QString pipe, const Tools &tools)
    : pipe(std::move(pipe))
    , run_tools(tools.context(), tools.folder, stop.get_token())
{
    caller_stop.emplace(tools.stop, [this] { stop.request_stop(); });
}

HeldProbe::~HeldProbe()
{
    stop.request_stop();
    run.wait();
    QFile::remove(pipe);
}

std::unique_ptr<HeldProbe> HeldProbe::start(const QString &path,
                                            std::optional<double> planned_length_s,
                                            const QString &folder, const Tools &tools)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    Q_UNUSED(planned_length_s);
    Q_UNUSED(folder);
    Q_UNUSED(tools);
    return nullptr;
#else
    static std::atomic<int> made{0};
    const QString pipe = join_path(folder, u"probe-%1.pipe"_s.arg(++made));
    const std::optional<QString> input = held_input_argument(pipe, absolute_path(path));
    if (!input || ::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
        return nullptr;
    std::unique_ptr<HeldProbe> held(new HeldProbe(pipe, tools));
    // No time limit: the run waits for the writing. read() limits its reading.
    held->run =
        tools.context().start([input = *input, planned_length_s, run_tools = held->run_tools] {
            return probe_input_streams(input, planned_length_s, run_tools, RunOptions{});
        });
    return held;
#endif
}

bool HeldProbe::open_the_way()
{
#ifdef Q_OS_WIN
    return false;
#else
    const QByteArray name = QFile::encodeName(pipe);
    const auto give_up = std::chrono::steady_clock::now() + probe_time_limit;
    // Until FFprobe has started and opened its end, no writer can open without waiting;
    // it waits there for one, and a writer that opens and closes at once lets it go on to
    // the end of an empty stream.
    while (!run.wait_for()) {
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if ((errno != ENXIO && errno != EINTR) || std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
#endif
}

std::optional<MediaStreams> HeldProbe::read()
{
    if (!run.valid())
        return std::nullopt;
    if (!open_the_way() || !run.wait_for(probe_time_limit))
        stop.request_stop();
    try {
        return run.get();
    } catch (...) {
        // Whatever went wrong (the run failed, was stopped or timed out) is for the
        // probe afterwards to find and tell.
        return std::nullopt;
    }
}

} // namespace trimora
