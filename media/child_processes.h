#pragma once

#include <QtGlobal>

#include <mutex>
#include <set>

namespace trimora {

// The tool processes that are running right now, so that closing the program can end
// them instead of leaving them writing. Once ended, the registry refuses new children.
class ChildProcesses {
public:
    static ChildProcesses &instance();

    // Registers a started child; false when the registry has been ended, in which
    // case the caller must end the child itself.
    bool add(qint64 pid);
    void remove(qint64 pid);

    // Kills every registered child and refuses all later ones.
    void end_all();
    bool ended() const;

    // Accepts children again after end_all (for tests that close several windows).
    void reopen();

    static void kill_process(qint64 pid);

private:
    mutable std::mutex mutex;
    std::set<qint64> pids;
    bool is_ended = false;
};

} // namespace trimora
