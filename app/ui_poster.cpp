#include "app/ui_poster.h"

#include <QMetaObject>
#include <QObject>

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
    QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

void UiPoster::close()
{
    std::lock_guard lock(mutex);
    target = nullptr;
}

bool UiPoster::closed() const
{
    std::lock_guard lock(mutex);
    return target == nullptr;
}

} // namespace trimora
