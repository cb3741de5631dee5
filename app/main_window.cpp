/*
 * Builds the main window's content on a QMainWindow it is given and controls how that window
 * closes. The constructor creates the parts in order of dependence, shows the window and checks
 * for the tools in the background. Requests made to the window are passed on to those parts, which
 * share one JobRunner and its processing flag. Closing starts either from a Close event caught by
 * eventFilter or from close_confirmed, and both shut the parts down through finish_closing. The
 * QMainWindow must outlive this object, whose destructor still uses it.
 */
#include "app/main_window.h"

#include "app/dialogs.h"
#include "app/job_runner.h"
#include "app/player_link.h"
#include "app/resource_folder.h"
#include "app/status_line.h"
#include "tabs/delete_tab.h"
#include "tabs/extract_tab.h"
#include "tabs/input_panel.h"
#include "tabs/merge_tab.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

const QString closing_title = u"Processing in Progress"_s;
const QString closing_text = u"Video processing is currently in progress.\n\n"
                             u"Closing the window will abort the operation and may leave "
                             u"temporary files.\n\nDo you want to close anyway?"_s;

} // namespace

Trimora::Trimora(QMainWindow &root, Dialogs &dialogs, JobContext &context,
                 const QString &tool_folder, const QString &resources)
    : root(root)
    , box(dialogs)
    , resources(resources)
{
    root.setWindowTitle(u"Trimora"_s);
    root.resize(670, 750);

    // Comes before root.show() because Windows expects the process's taskbar identity to be set
    // before its first window appears.
    set_window_icon();

    auto *central = new QWidget(&root);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The order matters: the runner takes the status line, the player link takes the runner's
    // poster, and the input panel takes the runner. The tabs come last because they are handed all
    // four.
    status_line = std::make_unique<StatusLine>(central);
    runner = std::make_unique<JobRunner>(central, dialogs, *status_line, context, tool_folder);
    player_link = std::make_unique<PlayerLink>(dialogs, runner->poster());
    input_panel = std::make_unique<InputPanel>(dialogs, *runner);

    auto *notebook_frame = new QVBoxLayout;
    notebook_frame->setContentsMargins(5, 5, 5, 5);
    notebook = new QTabWidget(central);
    notebook->setObjectName(u"notebook"_s);
    notebook_frame->addWidget(notebook);
    layout->addLayout(notebook_frame, 1);

    const auto add_tab = [this](const QString &name, const QString &title) {
        // Created without a parent; addTab makes the notebook its owner.
        auto *tab = new QWidget;
        tab->setObjectName(name);
        notebook->addTab(tab, title);
        return tab;
    };
    QWidget *extract_page = add_tab(u"extract_tab"_s, u"Extract"_s);
    QWidget *delete_page = add_tab(u"delete_tab"_s, u"Delete"_s);
    QWidget *merge_page = add_tab(u"merge_tab"_s, u"Merge"_s);
    notebook->setCurrentIndex(0);
    const TabServices services{dialogs, *input_panel, *player_link, *runner, *status_line};
    extract_tab = std::make_unique<ExtractTab>(extract_page, services);
    delete_tab = std::make_unique<DeleteTab>(delete_page, services);
    merge_tab = std::make_unique<MergeTab>(merge_page, services);

    auto *status_row = new QHBoxLayout;
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(4);
    // The stretch gives the label the spare width. The bar and the Cancel button take no room
    // while hidden, so an idle window shows the status across the whole row.
    status_row->addWidget(status_line->label(), 1);
    status_row->addWidget(runner->progress_bar());
    status_row->addWidget(runner->cancel_button());
    layout->addLayout(status_row);
    root.setCentralWidget(central);

    // The root is a plain QMainWindow with no closeEvent of its own here, so the filter is how a
    // close gets questioned.
    root.installEventFilter(this);

    // A shown window gives the warning below a parent on screen, as a toolkit's root
    // window would be by now.
    root.show();
    // The version runs may take seconds: the window is painted and answers meanwhile,
    // and the warning comes once they have ended.
    runner->run_in_background([boxes = &box, tools = runner->tools()]() -> std::function<void()> {
        // Runs on a worker, so it captures the dialogs' address and a copy of the tools instead of
        // this. An empty closure means the tools were found and nothing is posted; otherwise the
        // returned one shows the warning on the UI thread.
        if (check_ffmpeg_availability(tools))
            return {};
        return [boxes] { boxes->warning(tools_missing_title, tools_missing_text); };
    });
}

Trimora::~Trimora()
{
    // The poster is closed first, so closures still waiting cannot reach the parts about to be
    // destroyed.
    runner->poster()->close();
    player_link->stop_monitoring();
    root.removeEventFilter(this);
}

void Trimora::set_window_icon()
{
#ifdef Q_OS_WIN
    // Groups the window on the taskbar under the program's own identity; a failure
    // only costs that grouping.
    SetCurrentProcessExplicitAppUserModelID(L"Trimora.Trimora.1.0");
#endif
    const QString folder =
        resources.isEmpty() ? resource_folder(QCoreApplication::applicationDirPath()) : resources;
    const QString path = QDir(folder).filePath(u"Trimora.ico"_s);
    if (!QFileInfo::exists(path))
        return;
    const QIcon icon(path);
    // A file that exists but cannot be read as an image offers no sizes; the window then keeps its
    // default icon.
    if (icon.availableSizes().isEmpty())
        return;
    root.setWindowIcon(icon);
}

void Trimora::set_status_message(const QString &message, int duration)
{
    status_line->set_message(message, duration);
}

bool Trimora::is_processing() const
{
    return runner->processing();
}

void Trimora::set_processing_state(bool processing)
{
    runner->set_processing(processing);
}

void Trimora::set_job_progress(double fraction)
{
    runner->set_progress(fraction);
}

void Trimora::cancel_job()
{
    runner->cancel_job();
}

bool Trimora::on_closing()
{
    // Asks only while a job is being processed; a probe alone is stopped without a question. No
    // leaves everything running.
    if (runner->processing() && !box.ask_yes_no(closing_title, closing_text))
        return false;
    finish_closing();
    return true;
}

void Trimora::close_confirmed()
{
    // finish_closing sets closing_done before root.close() sends its Close event, so eventFilter
    // lets it through without asking. If the window was already shut down, the parts are not
    // stopped twice.
    if (!closing_done)
        finish_closing();
    root.close();
}

void Trimora::finish_closing()
{
    player_link->close();
    runner->stop_everything();
    closing_done = true;
}

bool Trimora::has_background_work() const
{
    // run_application reads this after the event loop to choose between a normal teardown and
    // leaving at once. A job the user closed on still counts even if its worker has ended: with
    // the poster closed, finish_job no longer arrives to clear the processing flag.
    return runner->busy() || player_link->poller_running();
}

void Trimora::run_in_background(std::function<std::function<void()>()> work)
{
    runner->run_in_background(std::move(work));
}

// From here to execute_merge the methods hold no checks or state: each passes its call to the
// link, panel or tab that does the work, so a change of behaviour belongs there.
void Trimora::get_mpc_position()
{
    player_link->get_mpc_position();
}

void Trimora::toggle_auto_detect()
{
    player_link->toggle_auto_detect();
}

void Trimora::browse_input_file()
{
    input_panel->browse_input_file();
}

void Trimora::on_drop_input_file(const QStringList &paths)
{
    input_panel->on_drop_input_file(paths);
}

void Trimora::browse_output_folder()
{
    input_panel->browse_output_folder();
}

void Trimora::set_same_folder()
{
    input_panel->set_same_folder();
}

void Trimora::update_keyframe_interval_display(const QString &video_path)
{
    input_panel->update_keyframe_interval_display(video_path);
}

void Trimora::add_extract_range()
{
    extract_tab->ranges().add_range();
}

void Trimora::add_delete_range()
{
    delete_tab->ranges().add_range();
}

void Trimora::toggle_extract_chapters()
{
    extract_tab->toggle_extract_chapters();
}

void Trimora::add_merge_files()
{
    merge_tab->add_merge_files();
}

void Trimora::on_drop_merge(const QStringList &paths)
{
    merge_tab->on_drop_merge(paths);
}

void Trimora::sort_merge_listbox()
{
    merge_tab->sort_merge_listbox();
}

void Trimora::execute_extract()
{
    extract_tab->execute_extract();
}

void Trimora::execute_delete()
{
    delete_tab->execute_delete();
}

void Trimora::execute_merge()
{
    merge_tab->execute_merge();
}

bool Trimora::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &root && event->type() == QEvent::Close && !closing_done) {
        if (!on_closing()) {
            // Returning true keeps the event from the window, whose own handling would accept it
            // and close. An agreed close falls through to the base class, which returns false and
            // lets the window handle it.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace trimora
