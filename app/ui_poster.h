#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace trimora {

// Hands closures from any thread to the UI thread without waiting. Closures run there
// one at a time in the order posted. Once closed, posting does nothing, so a worker
// that outlives the window never touches a destroyed object.
class UiPoster {
public:
    explicit UiPoster(QObject *target);

    void post(std::function<void()> fn);
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex;
    QObject *target;
};

using UiPosterPtr = std::shared_ptr<UiPoster>;

} // namespace trimora
