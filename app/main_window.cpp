#include "app/main_window.h"

#include "app/dialogs.h"
#include "app/resource_folder.h"
#include "media/tool_runner.h"
#include "player/mpc_session.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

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
    , dialogs(dialogs)
    , context(context)
    , tools(context)
    , resources(resources)
{
    poster = std::make_shared<UiPoster>(&post_target);
    // Probes end with the window; each job gets a stop of its own on top.
    tools = Tools(context, tool_folder, closing_stop.get_token());

    root.setWindowTitle(u"Trimora"_s);
    root.resize(670, 750);

    set_window_icon();

    mpc_session = std::make_shared<MpcSession>(mpc_port);

    auto *central = new QWidget(&root);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *notebook_frame = new QVBoxLayout;
    notebook_frame->setContentsMargins(5, 5, 5, 5);
    notebook = new QTabWidget(central);
    notebook->setObjectName(u"notebook"_s);
    notebook_frame->addWidget(notebook);
    layout->addLayout(notebook_frame, 1);

    extract_tab = new QWidget;
    extract_tab->setObjectName(u"extract_tab"_s);
    delete_tab = new QWidget;
    delete_tab->setObjectName(u"delete_tab"_s);
    merge_tab = new QWidget;
    merge_tab->setObjectName(u"merge_tab"_s);
    notebook->addTab(extract_tab, u"Extract"_s);
    notebook->addTab(delete_tab, u"Delete"_s);
    notebook->addTab(merge_tab, u"Merge"_s);
    notebook->setCurrentIndex(0);

    build_extract_tab();
    build_delete_tab();
    build_merge_tab();

    status_bar = new QLabel(ready_text, central);
    status_bar->setObjectName(u"status_bar"_s);
    // No fixed accessible name: screen readers then read the label's text, the message
    // itself; what the label is for goes into the description.
    status_bar->setAccessibleDescription(u"Status"_s);
    status_bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_bar->setContentsMargins(5, 2, 5, 2);
    auto *status_row = new QHBoxLayout;
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(4);
    status_row->addWidget(status_bar, 1);
    progress_bar = new QProgressBar(central);
    progress_bar->setObjectName(u"progress_bar"_s);
    progress_bar->setAccessibleName(u"Progress"_s);
    progress_bar->setRange(0, 1000);
    progress_bar->setTextVisible(false);
    progress_bar->setMaximumWidth(160);
    progress_bar->hide();
    status_row->addWidget(progress_bar);
    cancel_button = new QPushButton(u"Cancel"_s, central);
    cancel_button->setObjectName(u"cancel_button"_s);
    cancel_button->hide();
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_job(); });
    status_row->addWidget(cancel_button);
    layout->addLayout(status_row);
    root.setCentralWidget(central);

    status_timer.setSingleShot(true);
    connect(&status_timer, &QTimer::timeout, this, [this] { status_bar->setText(ready_text); });

    root.installEventFilter(this);

    // A shown window gives the warning below a parent on screen, as a toolkit's root
    // window would be by now.
    root.show();
    // The version runs may take seconds: the window is painted and answers meanwhile,
    // and the warning comes once they have ended.
    run_in_background([window = this, tools = tools]() -> std::function<void()> {
        if (check_ffmpeg_availability(tools))
            return {};
        return [window] { window->dialogs.warning(tools_missing_title, tools_missing_text); };
    });
}

Trimora::~Trimora()
{
    poster->close();
    stop_monitoring();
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
    if (icon.availableSizes().isEmpty())
        return;
    root.setWindowIcon(icon);
}

void Trimora::set_status_message(const QString &message, int duration)
{
    status_bar->setText(message);
    status_timer.stop();
    if (duration > 0)
        status_timer.start(duration);
}

void Trimora::set_processing_state(bool processing)
{
    is_processing = processing;
    for (QPushButton *button : std::as_const(execute_buttons))
        button->setEnabled(!processing);
}

void Trimora::set_job_progress(double fraction)
{
    progress_bar->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
}

void Trimora::cancel_job()
{
    // Shown only while a job runs; a hidden button means there is nothing to stop.
    if (cancel_button->isHidden())
        return;
    job_stop.request_stop();
    cancel_button->setEnabled(false);
}

bool Trimora::on_closing()
{
    if (is_processing && !dialogs.ask_yes_no(closing_title, closing_text))
        return false;
    finish_closing();
    return true;
}

void Trimora::close_confirmed()
{
    if (!closing_done)
        finish_closing();
    root.close();
}

void Trimora::finish_closing()
{
    stop_monitoring();
    mpc_session->close();
    // Background probes and the job are stopped; the job's worker is not waited for,
    // and every tool still registered is ended so that nothing keeps writing after the
    // window has gone.
    closing_stop.request_stop();
    job_stop.request_stop();
    if (is_processing)
        context.children().end_all();
    poster->close();
    closing_done = true;
}

bool Trimora::has_background_work() const
{
    return is_processing || player_poller_running() || context.background_tasks() > 0;
}

void Trimora::run_in_background(std::function<std::function<void()>()> work)
{
    context.run_in_background([poster = poster, work = std::move(work)] {
        std::function<void()> done;
        try {
            done = work();
        } catch (...) {
            // A probe that throws has no answer to show.
        }
        if (done)
            poster->post(std::move(done));
    });
}

bool Trimora::eventFilter(QObject *watched, QEvent *event)
{
    if (handle_drop(watched, event))
        return true;
    if (watched == &root && event->type() == QEvent::Close && !closing_done) {
        if (!on_closing()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace trimora
