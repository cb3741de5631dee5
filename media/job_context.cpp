#include "media/job_context.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>

namespace trimora {

JobContext::JobContext() = default;

JobContext::~JobContext()
{
    std::unique_lock lock(tasks_mutex);
    tasks_ended.wait(lock, [this] { return running_tasks == 0; });
}

void JobContext::end_output(const QString &path, bool keep)
{
    // Under the lock, so that an output is removed either here or by end_everything,
    // never by both; one that end_everything took is gone already.
    const std::lock_guard lock(files_mutex);
    const auto found = unfinished_outputs.find(path);
    if (found == unfinished_outputs.end())
        return;
    if (!keep)
        QFile::remove(path);
    if (!found->second.isEmpty())
        QFile::remove(found->second);
    unfinished_outputs.erase(found);
}

std::optional<bool> JobContext::make_output(const QString &path,
                                            const std::function<bool(QString &marker)> &make)
{
    const std::lock_guard lock(files_mutex);
    if (files_ended)
        return std::nullopt;
    QString marker;
    if (!make(marker))
        return false;
    unfinished_outputs.emplace(path, marker);
    return true;
}

std::optional<std::optional<QString>>
JobContext::make_workspace(const std::function<std::optional<QString>(QString &marker)> &make)
{
    const std::lock_guard lock(files_mutex);
    if (files_ended)
        return std::nullopt;
    QString marker;
    const std::optional<QString> folder = make(marker);
    if (folder)
        own_workspaces.emplace(*folder, marker);
    return folder;
}

namespace {

// Removes the folder with everything in it. An entry that goes meanwhile (a job's own
// file, removed as the job ends while the program ends it) fails a pass: QDir's removal
// then leaves the folder, and std::filesystem's stops at the entry. The next pass no
// longer sees it.
void remove_folder(const QString &folder)
{
    const std::filesystem::path path(folder.toStdU16String());
    for (int pass = 0; pass < 3; ++pass) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error)
            return;
    }
}

} // namespace

void JobContext::end_workspace(const QString &folder)
{
    const std::lock_guard lock(files_mutex);
    // Only a workspace still registered is this program's: one that end_everything took
    // may since have been made anew by another program.
    const auto found = own_workspaces.find(folder);
    if (found == own_workspaces.end())
        return;
    remove_folder(folder);
    if (!found->second.isEmpty())
        QFile::remove(found->second);
    own_workspaces.erase(found);
}

QStringList JobContext::outputs() const
{
    const std::lock_guard lock(files_mutex);
    QStringList paths;
    for (const auto &[path, marker] : unfinished_outputs)
        paths.append(path);
    return paths;
}

QStringList JobContext::workspaces() const
{
    const std::lock_guard lock(files_mutex);
    QStringList folders;
    for (const auto &[folder, marker] : own_workspaces)
        folders.append(folder);
    return folders;
}

std::unique_lock<std::mutex> lock_for_starts()
{
#if defined(__SANITIZE_THREAD__)
    static std::mutex starts;
    return std::unique_lock(starts);
#else
    return {};
#endif
}

void JobContext::run_in_background(std::function<void()> work)
{
    {
        const std::lock_guard lock(tasks_mutex);
        ++running_tasks;
    }
    const auto count_out = [this] {
        const std::lock_guard lock(tasks_mutex);
        --running_tasks;
        // Notified under the lock: once the count is seen at zero, this thread touches
        // nothing of the context any more.
        tasks_ended.notify_all();
    };
    try {
        // Where starts are kept apart, until the thread has begun (and the sanitizer has
        // registered it).
        const std::unique_lock starting = lock_for_starts();
        std::promise<void> begun;
        std::future<void> begun_seen = begun.get_future();
        std::thread([work = std::move(work), count_out, begun = std::move(begun)]() mutable {
            begun.set_value();
            try {
                work();
            } catch (...) {
                // Work that throws has nobody to tell; whoever needs its failure catches it.
            }
            // Nothing of the work may outlive the count: at zero the program may end.
            work = nullptr;
            count_out();
        }).detach();
        if (starting.owns_lock())
            begun_seen.wait();
    } catch (...) {
        count_out();
        throw;
    }
}

int JobContext::background_tasks() const
{
    const std::lock_guard lock(tasks_mutex);
    return running_tasks;
}

void JobContext::run_in_parallel(std::size_t count, int max_parallel,
                                 const std::function<void(std::size_t)> &run_one)
{
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto runner = [&] {
        for (std::size_t i = 0; !failed && (i = next++) < count;) {
            try {
                run_one(i);
            } catch (...) {
                errors[i] = std::current_exception();
                failed = true;
            }
        }
    };
    {
        // Each runner is waited for as the list goes.
        std::vector<TaskResult<void>> runners;
        const std::size_t wanted = std::min(count, std::size_t(std::max(1, max_parallel)));
        for (std::size_t r = 0; r < wanted; ++r)
            runners.push_back(start(runner));
    }
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
}

JobContext::Ended JobContext::end_everything()
{
    // The tools first, so that nothing writes into what is removed next.
    child_processes.end_all();
    Ended ended;
    const std::lock_guard lock(files_mutex);
    files_ended = true;
    for (const auto &[folder, marker] : own_workspaces) {
        if (!marker.isEmpty())
            QFile::remove(marker);
        if (!QFileInfo(folder).isDir())
            continue;
        remove_folder(folder);
        ended.workspaces.append(folder);
    }
    own_workspaces.clear();
    for (const auto &[path, marker] : unfinished_outputs) {
        QFile::remove(path);
        if (!marker.isEmpty())
            QFile::remove(marker);
        ended.outputs.append(path);
    }
    unfinished_outputs.clear();
    return ended;
}

bool JobContext::ended() const
{
    return child_processes.ended();
}

void JobContext::reopen()
{
    child_processes.reopen();
    const std::lock_guard lock(files_mutex);
    files_ended = false;
}

} // namespace trimora
