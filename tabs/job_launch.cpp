/*
 * Runs a job's body on a thread of its own and brings what it reports back to the window.
 * start_job shows the progress controls and starts the thread, whose PostingReporter turns each
 * report into a closure for the UI thread. Once the body has returned and its outcome has been
 * reported, finish_job is posted to hide the controls and end the processing state. The job thread
 * itself never touches a widget; it only passes the window's pointer on.
 */
#include "app/dialogs.h"
#include "app/job_outcome_text.h"
#include "app/main_window.h"
#include "media/tool_output.h"

#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <thread>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// Hands everything a job reports to the UI thread, in the order reported.
class PostingReporter : public JobReporter {
public:
    PostingReporter(UiPosterPtr poster, Trimora *window, std::stop_token stop)
        : poster(std::move(poster))
        , window(window)
        , stop(std::move(stop))
    {
    }

    void status(const QString &text, int duration_ms) override
    {
        poster->post([w = window, text, duration_ms] { w->set_status_message(text, duration_ms); });
    }
    void error(const QString &title, const QString &text) override
    {
        // A tool's whole output would bury its reason: the box shows the last lines.
        const ErrorBoxText box = error_box_text(text);
        // Goes to the overload with details, so both kinds of error are posted in one place.
        error(title, box.text, box.details);
    }
    void error(const QString &title, const QString &text, const QString &details) override
    {
        // The strings are captured by value, since the job thread may have moved on by the time
        // the box opens.
        poster->post([w = window, title, text, details] {
            if (details.isEmpty())
                w->dialogs.error(title, text);
            else
                w->dialogs.error(title, text, details);
        });
    }
    void warning(const QString &title, const QString &text) override
    {
        poster->post([w = window, title, text] { w->dialogs.warning(title, text); });
    }
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        // The job needs the answer before it goes on, so this cannot simply post like the others;
        // the stop token goes along with the wait.
        return ask_on_ui_thread(
            *poster, [w = window, title, text] { return w->dialogs.ask_yes_no(title, text); },
            stop);
    }
    void progress(double fraction) override
    {
        poster->post([w = window, fraction] { w->set_job_progress(fraction); });
    }

private:
    UiPosterPtr poster;
    // Only dereferenced by posted closures, which the poster drops once the window is gone.
    Trimora *window;
    std::stop_token stop;
};

} // namespace

void Trimora::start_job(std::function<JobOutcome(JobReporter &, const Tools &)> body)
{
    // A stop source cannot be reset once a stop was requested, so each job gets a new one;
    // otherwise the job after a cancelled one would start out cancelled.
    job_stop = std::stop_source();
    progress_bar->setValue(0);
    progress_bar->show();
    cancel_button->setEnabled(true);
    cancel_button->show();
    // The captures are evaluated here on the calling thread, so the detached thread works on its
    // own poster and tools and does not read the window's members.
    std::thread([poster = poster, window = this, body = std::move(body),
                 tools = Tools(tools.folder, job_stop.get_token())] {
        PostingReporter reporter(poster, window, tools.stop);
        // The outcome, and with it the job's workspace, goes once it has been told.
        report_outcome(body(reporter, tools), reporter);
        // Posted after the outcome, so its messages are queued before the controls disappear.
        poster->post([window] { window->finish_job(); });
    }).detach();
}

void Trimora::finish_job()
{
    progress_bar->hide();
    cancel_button->hide();
    set_processing_state(false);
}

bool Trimora::create_output_folder(const QString &folder)
{
    // An existing folder counts as success, and a failure comes back in `error` instead of as an
    // exception.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
    if (!error)
        return true;
    dialogs.error(u"Error"_s, u"Could not create the output folder:\n"_s + folder + u"\n\n"_s
                                  + QString::fromStdString(error.message()));
    return false;
}

} // namespace trimora
