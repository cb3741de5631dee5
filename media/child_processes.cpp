#include "media/child_processes.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace trimora {

namespace {

constexpr std::intptr_t no_handle = -1;

} // namespace

std::optional<ChildProcesses::Token> ChildProcesses::add(qint64 pid)
{
    const std::lock_guard lock(mutex);
    if (is_ended)
        return std::nullopt;
    const Token token = next_token++;
    children.emplace(token, Child{pid, open_handle(pid)});
    return token;
}

void ChildProcesses::remove(Token token)
{
    const std::lock_guard lock(mutex);
    const auto found = children.find(token);
    if (found == children.end())
        return;
    close_handle(found->second.handle);
    children.erase(found);
}

void ChildProcesses::end_all()
{
    const std::lock_guard lock(mutex);
    is_ended = true;
    for (const auto &[token, child] : children) {
        kill_child(child);
        close_handle(child.handle);
    }
    // The runs' own removals then find nothing, and a later end_all signals nothing.
    children.clear();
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

std::intptr_t ChildProcesses::open_handle(qint64 pid)
{
    if (pid <= 0)
        return no_handle;
#if defined(Q_OS_WIN)
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    return process ? reinterpret_cast<std::intptr_t>(process) : no_handle;
#elif defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    // The child is not reaped before its run removes it, so the number still names it.
    return static_cast<std::intptr_t>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    return no_handle;
#endif
}

void ChildProcesses::close_handle(std::intptr_t handle)
{
    if (handle == no_handle)
        return;
#if defined(Q_OS_WIN)
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
}

void ChildProcesses::kill_child(const Child &child)
{
    if (child.handle == no_handle) {
        kill_process(child.pid);
        return;
    }
#if defined(Q_OS_WIN)
    TerminateProcess(reinterpret_cast<HANDLE>(child.handle), 1);
#elif defined(Q_OS_LINUX) && defined(SYS_pidfd_send_signal)
    // A child that has already ended and been reaped gets nothing (ESRCH).
    ::syscall(SYS_pidfd_send_signal, static_cast<int>(child.handle), SIGKILL, nullptr, 0);
#else
    kill_process(child.pid);
#endif
}

} // namespace trimora
