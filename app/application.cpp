#include "app/application.h"

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/termination_signals.h"
#include "jobs/stale_workspaces.h"
#include "media/job_context.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace trimora {

int run_application(int, char *argv[], Dialogs *dialogs,
                    const std::function<void(Trimora &)> &started)
{
#ifdef Q_OS_UNIX
    // A write to a player connection that has just closed must fail, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The program takes no options: only the program name reaches Qt.
    static int qt_argc = 1;
    static char *qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    // Workspaces and unfinished outputs of earlier runs that were killed or lost power.
    // Earlier versions made their workspaces in the temporary folder, which is swept only
    // when it is a usable folder: an empty path would stand for the current folder.
    if (temp_folder_problem().isEmpty())
        remove_stale_workspaces();
    remove_stale_outputs();
    QMainWindow root;
    root.setAcceptDrops(true);
    QtDialogs qt_dialogs(&root);
    // Outlives the window; left to the end of the program when work still runs.
    JobContext context;
    int status = 0;
    {
        Trimora trimora(root, dialogs ? *dialogs : qt_dialogs, context);
        // A kill, Ctrl+C or a logout ends the program as a confirmed close does.
        TerminationSignals termination([&](int) {
            trimora.close_confirmed();
            // Leaves any box that is open as well as the main loop.
            QCoreApplication::exit(0);
        });
        if (started)
            started(trimora);
        status = app.exec();
        if (trimora.has_background_work()) {
            // A job closed by the user is not waited for: end its tool, remove its
            // workspace and unfinished output and leave at once, before the context or any
            // static state that its thread might still touch is destroyed.
            context.end_everything();
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}

} // namespace trimora
