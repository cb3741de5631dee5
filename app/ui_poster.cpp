#include "app/ui_poster.h"

#include "media/tool_runner.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <future>

namespace trimora {

UiPoster::UiPoster(QObject *target)
    : target(target)
{
}

void UiPoster::post(std::function<void()> fn)
{
    // Holding the lock while queueing means close() cannot slip in between the
    // check and the post; queueing itself never waits for the UI thread.
    std::lock_guard lock(mutex);
    if (!target)
        return;
    queue.push_back(std::move(fn));
    // Each post wakes the UI thread once; a wake that finds a closure running leaves the
    // queue to the loop of that closure's caller.
    QMetaObject::invokeMethod(
        target,
        [weak = weak_from_this()] {
            if (const UiPosterPtr self = weak.lock())
                self->run_queued();
        },
        Qt::QueuedConnection);
}

void UiPoster::run_queued()
{
    if (running)
        return;
    running = true;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            if (!target || queue.empty())
                break;
            fn = std::move(queue.front());
            queue.pop_front();
        }
        fn();
    }
    running = false;
}

void UiPoster::close()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex);
        target = nullptr;
        dropped.swap(queue);
    }
    // The dropped closures are destroyed outside the lock: their captures may post.
}

bool UiPoster::closed() const
{
    std::lock_guard lock(mutex);
    return target == nullptr;
}

bool ask_on_ui_thread(UiPoster &poster, std::function<bool()> ask, std::stop_token stop)
{
    // The closure owns the promise: dropped unrun, it breaks the promise, which reads as No.
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    // A question whose job was stopped before its turn came is not put to the user.
    poster.post([promise, ask = std::move(ask), stop] {
        promise->set_value(!stop.stop_requested() && ask());
    });
    promise.reset();
    // A stop has no way into the wait, so the wait looks at it between short sleeps.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (stop.stop_requested())
            throw ToolsStopped();
    try {
        return answer.get();
    } catch (const std::future_error &) {
        return false;
    }
}

} // namespace trimora
