#pragma once

#include <QtGlobal>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace trimora {

// The tool processes that are running right now, so that closing the program can end
// them instead of leaving them writing. Once ended, the registry refuses new children.
// A JobContext holds the program's registry.
//
// Each child is held by a handle that names that very process (a pidfd on Linux, a
// process handle on Windows), not by its number: after the runner has reaped a child,
// the system may give the number to an unrelated process, which must never be signalled.
class ChildProcesses {
public:
    using Token = std::uint64_t;

    // Registers a started child that has not been reaped yet; nothing when the registry
    // has been ended, in which case the caller must end the child itself.
    std::optional<Token> add(qint64 pid);
    void remove(Token token);

    // Kills every registered child and refuses all later ones.
    void end_all();
    bool ended() const;

    // Accepts children again after end_all (for tests that close several windows).
    void reopen();

    static void kill_process(qint64 pid);

private:
    struct Child {
        qint64 pid;
        // The pidfd or process handle; -1 / null where the system has none, and then
        // only the number is left.
        std::intptr_t handle;
    };
    static std::intptr_t open_handle(qint64 pid);
    static void close_handle(std::intptr_t handle);
    static void kill_child(const Child &child);

    mutable std::mutex mutex;
    std::map<Token, Child> children;
    Token next_token = 1;
    bool is_ended = false;
};

} // namespace trimora
