#pragma once

#include "app/ui_poster.h"
#include "jobs/job_outcome.h"
#include "jobs/job_reporter.h"
#include "media/tool_runner.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

class QProgressBar;
class QPushButton;
class QWidget;

namespace trimora {

class Dialogs;
class JobContext;
class StatusLine;

// Runs the window's jobs and probes off the UI thread: one job at a time with its
// progress bar and Cancel button, the Execute buttons off while it runs, and probes
// whose answers come back to the UI thread.
class JobRunner : public QObject {
    Q_OBJECT
public:
    // A job's body, run on a worker with a reporter that posts to the window; what it
    // returns is told to the user through that reporter.
    using JobBody = std::function<JobOutcome(JobReporter &, const Tools &)>;

    // tool_folder: where the tools are looked for first ("" for the executable's folder).
    JobRunner(QWidget *parent, Dialogs &dialogs, StatusLine &status, JobContext &context,
              const QString &tool_folder);
    ~JobRunner() override;

    QProgressBar *progress_bar() const { return bar; }
    QPushButton *cancel_button() const { return cancel; }
    // The tools for probes: stopped when the window closes.
    const Tools &tools() const { return probe_tools; }
    const UiPosterPtr &poster() const { return ui_poster; }

    // The buttons that start jobs, off while one runs.
    void add_execute_button(QPushButton *button);
    bool processing() const { return is_processing; }
    void set_processing(bool processing);

    // Runs the body on a worker with the tools and a stop of its own; the window is
    // back to its idle state once it has returned.
    void start(JobBody body);
    // Asks the running job to stop: its tool is ended, its workspace and unfinished
    // output removed, and it reports "Cancelled".
    void cancel_job();
    // The share of the running job that is done, 0 to 1.
    void set_progress(double fraction);

    // Runs work in the background of the context and posts the closure it returns (when
    // any) to the UI thread, so that a tool run never blocks the window. work must not
    // touch the window.
    void run_in_background(std::function<std::function<void()>()> work);
    // Whether a job or a probe may still be running.
    bool busy() const;
    // Whether a job's or a probe's worker still runs.
    bool background_running() const;

    // For a closing window: stops the job and every probe without waiting for them,
    // ends the tools still running when a job was, and drops whatever they post.
    void stop_everything();

private:
    void finish_job();

    Dialogs &dialogs;
    StatusLine &status;
    JobContext &context;
    QObject post_target;
    UiPosterPtr ui_poster;
    QProgressBar *bar;
    QPushButton *cancel;
    QList<QPushButton *> execute_buttons;
    bool is_processing = false;
    // The running job's stop, renewed for each job; and the stop of every background
    // probe, requested when the window closes.
    std::stop_source job_stop;
    std::stop_source closing_stop;
    Tools probe_tools;
};

} // namespace trimora
