#include "media/child_processes.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace trimora {

ChildProcesses &ChildProcesses::instance()
{
    static ChildProcesses registry;
    return registry;
}

bool ChildProcesses::add(qint64 pid)
{
    const std::lock_guard lock(mutex);
    if (is_ended)
        return false;
    pids.insert(pid);
    return true;
}

void ChildProcesses::remove(qint64 pid)
{
    const std::lock_guard lock(mutex);
    pids.erase(pid);
}

void ChildProcesses::end_all()
{
    const std::lock_guard lock(mutex);
    is_ended = true;
    for (const qint64 pid : pids)
        kill_process(pid);
    // The runs remove their own entries; forgetting them now keeps a later end_all from
    // signalling a number the system may have given to an unrelated process.
    pids.clear();
}

bool ChildProcesses::ended() const
{
    const std::lock_guard lock(mutex);
    return is_ended;
}

void ChildProcesses::reopen()
{
    const std::lock_guard lock(mutex);
    is_ended = false;
}

void ChildProcesses::kill_process(qint64 pid)
{
    // 0 and negative numbers would address whole process groups on POSIX.
    if (pid <= 0)
        return;
#ifdef Q_OS_WIN
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

} // namespace trimora
