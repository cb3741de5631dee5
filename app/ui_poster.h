#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class QObject;

namespace trimora {

// Hands closures from any thread to the UI thread without waiting. Closures run there
// one at a time in the order posted: one that opens a modal box holds the later ones
// until it returns, even though the box runs an event loop of its own. Once closed,
// posting does nothing, so a worker that outlives the window never touches a destroyed
// object. Create it with std::make_shared.
class UiPoster : public std::enable_shared_from_this<UiPoster> {
public:
    explicit UiPoster(QObject *target);

    void post(std::function<void()> fn);
    void close();
    bool closed() const;

private:
    // UI thread: runs the queued closures in order unless one of them is running already.
    void run_queued();

    mutable std::mutex mutex;
    QObject *target;
    std::deque<std::function<void()>> queue;
    // UI thread only: a closure is running, possibly inside a nested event loop.
    bool running = false;
};

using UiPosterPtr = std::shared_ptr<UiPoster>;

// Runs `ask` on the UI thread and waits for its answer. A closure that the poster drops
// without running it (the window went) answers false; a stop requested while waiting
// throws ToolsStopped.
bool ask_on_ui_thread(UiPoster &poster, std::function<bool()> ask, std::stop_token stop);

} // namespace trimora
