#include "app/job_runner.h"

#include "app/dialogs.h"
#include "app/job_outcome_text.h"
#include "app/status_line.h"
#include "media/job_context.h"
#include "media/tool_output.h"

#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// Hands everything a job reports to the UI thread, in the order reported.
class PostingReporter : public JobReporter {
public:
    PostingReporter(UiPosterPtr poster, JobRunner *runner, Dialogs *dialogs, StatusLine *status,
                    std::stop_token stop)
        : poster(std::move(poster))
        , runner(runner)
        , dialogs(dialogs)
        , status_line(status)
        , stop(std::move(stop))
    {
    }

    void status(const QString &text, int duration_ms) override
    {
        poster->post([s = status_line, text, duration_ms] { s->set_message(text, duration_ms); });
    }
    void error(const QString &title, const QString &text) override
    {
        // A tool's whole output would bury its reason: the box shows the last lines.
        const ErrorBoxText box = error_box_text(text);
        error(title, box.text, box.details);
    }
    void error(const QString &title, const QString &text, const QString &details) override
    {
        poster->post([d = dialogs, title, text, details] {
            if (details.isEmpty())
                d->error(title, text);
            else
                d->error(title, text, details);
        });
    }
    void warning(const QString &title, const QString &text) override
    {
        poster->post([d = dialogs, title, text] { d->warning(title, text); });
    }
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        return ask_on_ui_thread(
            *poster, [d = dialogs, title, text] { return d->ask_yes_no(title, text); }, stop);
    }
    void progress(double fraction) override
    {
        poster->post([r = runner, fraction] { r->set_progress(fraction); });
    }

private:
    UiPosterPtr poster;
    // Only dereferenced by posted closures, which the poster drops once the window is gone.
    JobRunner *runner;
    Dialogs *dialogs;
    StatusLine *status_line;
    std::stop_token stop;
};

} // namespace

JobRunner::JobRunner(QWidget *parent, Dialogs &dialogs, StatusLine &status, JobContext &context,
                     const QString &tool_folder)
    : QObject()
    , dialogs(dialogs)
    , status(status)
    , context(context)
    , ui_poster(std::make_shared<UiPoster>(&post_target))
    , bar(new QProgressBar(parent))
    , cancel(new QPushButton(u"Cancel"_s, parent))
    // Probes end with the window; each job gets a stop of its own on top.
    , probe_tools(context, tool_folder, closing_stop.get_token())
{
    bar->setObjectName(u"progress_bar"_s);
    bar->setAccessibleName(u"Progress"_s);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    bar->hide();
    cancel->setObjectName(u"cancel_button"_s);
    cancel->hide();
    connect(cancel, &QPushButton::clicked, this, &JobRunner::cancel_job);
}

JobRunner::~JobRunner()
{
    ui_poster->close();
}

void JobRunner::add_execute_button(QPushButton *button)
{
    execute_buttons.append(button);
}

void JobRunner::set_processing(bool processing)
{
    is_processing = processing;
    for (QPushButton *button : std::as_const(execute_buttons))
        button->setEnabled(!processing);
}

void JobRunner::start(JobBody body)
{
    job_stop = std::stop_source();
    bar->setValue(0);
    bar->show();
    cancel->setEnabled(true);
    cancel->show();
    context.run_in_background([poster = ui_poster, runner = this, dialogs = &dialogs,
                               status = &status, body = std::move(body),
                               tools = Tools(context, probe_tools.folder, job_stop.get_token())] {
        PostingReporter reporter(poster, runner, dialogs, status, tools.stop);
        report_outcome(body(reporter, tools), reporter);
        poster->post([runner] { runner->finish_job(); });
    });
}

void JobRunner::finish_job()
{
    bar->hide();
    cancel->hide();
    set_processing(false);
}

void JobRunner::cancel_job()
{
    // Shown only while a job runs; a hidden button means there is nothing to stop.
    if (cancel->isHidden())
        return;
    job_stop.request_stop();
    cancel->setEnabled(false);
}

void JobRunner::set_progress(double fraction)
{
    bar->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
}

void JobRunner::run_in_background(std::function<std::function<void()>()> work)
{
    context.run_in_background([poster = ui_poster, work = std::move(work)] {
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

bool JobRunner::busy() const
{
    return is_processing || background_running();
}

bool JobRunner::background_running() const
{
    return context.background_tasks() > 0;
}

void JobRunner::stop_everything()
{
    // The job's worker is not waited for, and every tool still registered is ended so
    // that nothing keeps writing after the window has gone.
    closing_stop.request_stop();
    job_stop.request_stop();
    if (is_processing)
        context.children().end_all();
    ui_poster->close();
}

} // namespace trimora
