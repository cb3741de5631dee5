#pragma once

#include "media/child_processes.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace trimora {

// Held while a tool process or a thread starts, in a ThreadSanitizer build only (an empty
// lock elsewhere). QProcess starts a tool with vfork semantics: until it execs, the child
// runs in the program's memory, through the sanitizer's replacements of the C library
// functions that Qt's own child code calls, and GCC 12's runtime then shares state with a
// thread starting beside it: it failed a check of its own or crashed in about one run in
// two of a merge check, about one in ten with the starts kept apart.
std::unique_lock<std::mutex> lock_for_starts();

// The result of work started by JobContext::start. Dropping it waits for the work, so
// work that refers to its starter's values never outlives them.
template <typename T> class TaskResult {
public:
    TaskResult() = default;
    explicit TaskResult(std::future<T> future)
        : future(std::move(future))
    {
    }
    TaskResult(TaskResult &&) noexcept = default;
    TaskResult &operator=(TaskResult &&other) noexcept
    {
        wait();
        future = std::move(other.future);
        return *this;
    }
    ~TaskResult() { wait(); }

    bool valid() const { return future.valid(); }
    void wait() const
    {
        if (future.valid())
            future.wait();
    }
    // Whether the work has ended within the time given (at once for none).
    bool wait_for(std::chrono::milliseconds time = {}) const
    {
        return future.valid() && future.wait_for(time) == std::future_status::ready;
    }
    // The work's value, or what it threw.
    T get() { return future.get(); }

private:
    std::future<T> future;
};

// What the jobs of one program share while they run: the tool processes under way, the
// hidden outputs being written, the job workspaces in use and the work running in the
// background. Whoever runs the program owns it; it reaches every tool run through Tools.
// Ending it (end_everything) ends the tools and removes the files, for a program that
// leaves without waiting for its jobs. Every member may be called from any thread.
class JobContext {
public:
    JobContext();
    // Waits until no background work runs any more. An owner that must not wait leaves
    // the program instead (see end_everything).
    ~JobContext();
    JobContext(const JobContext &) = delete;
    JobContext &operator=(const JobContext &) = delete;

    // --- tool processes ---
    ChildProcesses &children() { return child_processes; }

    // --- hidden outputs and workspaces ---
    // Makes a hidden output and registers it in one step, under the lock that
    // end_everything takes, so that a program leaving meanwhile never keeps the file:
    // make creates the file at path, sets its marker and says whether it did. Nothing
    // once everything has ended (make does not run then).
    std::optional<bool> make_output(const QString &path,
                                    const std::function<bool(QString &marker)> &make);
    // Removes the output's marker and, unless it was kept (moved to its final name), the
    // output, and forgets them.
    void end_output(const QString &path, bool keep);
    // Makes a job workspace and registers it in one step, as make_output does: make
    // creates the folder, sets its marker ("" without one) and gives the folder's path,
    // or nothing when it could not. Nothing once everything has ended (make does not run
    // then).
    std::optional<std::optional<QString>>
    make_workspace(const std::function<std::optional<QString>(QString &marker)> &make);
    // Removes the workspace with everything in it, and its marker, and forgets them.
    void end_workspace(const QString &folder);
    QStringList outputs() const;
    QStringList workspaces() const;

    // --- background work ---
    // Runs work on a thread of its own, which nobody joins; the work counts as running
    // until it has returned and everything it holds has been destroyed. What it throws
    // is dropped. Throws std::system_error when no thread can be started.
    void run_in_background(std::function<void()> work);
    // Runs work in the background for a result.
    template <typename F> auto start(F work) -> TaskResult<std::invoke_result_t<F &>>;
    // fn on each item, at most max_parallel of them at a time, in the background; the
    // results in the items' order. The first item's exception, by order, is rethrown once
    // every run has ended; items not yet begun by then are left out.
    template <typename Item, typename F>
    auto map_in_parallel(const std::vector<Item> &items, int max_parallel, F fn)
        -> std::vector<std::invoke_result_t<F &, const Item &>>;
    // How many pieces of background work are running.
    int background_tasks() const;

    // --- the end ---
    struct Ended {
        QStringList workspaces;
        QStringList outputs;
    };
    // Ends every tool process and refuses later ones, then removes the workspaces and
    // unfinished outputs and refuses later ones. Background work is not waited for.
    // Returns the removed paths.
    Ended end_everything();
    bool ended() const;
    // Accepts tools, workspaces and outputs again (tests close several windows in turn).
    void reopen();

private:
    // Runs run_one(i) for i in [0, count), at most max_parallel at a time.
    void run_in_parallel(std::size_t count, int max_parallel,
                         const std::function<void(std::size_t)> &run_one);

    ChildProcesses child_processes;

    mutable std::mutex files_mutex;
    // Each hidden output with its marker ("" without one).
    std::map<QString, QString> unfinished_outputs;
    // Each workspace with its marker ("" without one).
    std::map<QString, QString> own_workspaces;
    bool files_ended = false;

    mutable std::mutex tasks_mutex;
    std::condition_variable tasks_ended;
    int running_tasks = 0;
};

template <typename F> auto JobContext::start(F work) -> TaskResult<std::invoke_result_t<F &>>
{
    using Result = std::invoke_result_t<F &>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    TaskResult<Result> result(task->get_future());
    run_in_background([task] { (*task)(); });
    return result;
}

template <typename Item, typename F>
auto JobContext::map_in_parallel(const std::vector<Item> &items, int max_parallel, F fn)
    -> std::vector<std::invoke_result_t<F &, const Item &>>
{
    using Result = std::invoke_result_t<F &, const Item &>;
    // Optional elements, so that no two runs share storage (as std::vector<bool> would).
    std::vector<std::optional<Result>> results(items.size());
    run_in_parallel(items.size(), max_parallel,
                    [&](std::size_t i) { results[i].emplace(fn(items[i])); });
    std::vector<Result> values;
    values.reserve(results.size());
    for (std::optional<Result> &result : results)
        values.push_back(std::move(*result));
    return values;
}

} // namespace trimora
