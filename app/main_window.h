#pragma once

#include "jobs/job_reporter.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMainWindow;
class QTabWidget;

namespace trimora {

class DeleteTab;
class Dialogs;
class ExtractTab;
class InputPanel;
class JobContext;
class JobRunner;
class MergeTab;
class PlayerLink;
class StatusLine;

// The main window: it owns the parts the window is made of (the status line, the job
// runner, the player link, the input panel that the tabs share and the three tabs) and
// passes its handlers on to them.
class Trimora : public QObject {
    Q_OBJECT
public:
    static inline const QString tools_missing_title = QStringLiteral("FFmpeg Not Found");
    static inline const QString tools_missing_text = QStringLiteral(
        "FFmpeg and/or FFprobe were not found in your system PATH.\n\nThis application requires "
        "FFmpeg to function properly.\nPlease install FFmpeg and add it to your PATH, or place "
        "ffmpeg.exe and ffprobe.exe in the same directory as this application.");

    // tool_folder: where the tools are looked for first; resources: where the window icon
    // is looked for. Empty means the executable's folder and the run's resource folder.
    // context: what the jobs and probes run in, owned by whoever runs the program;
    Trimora(QMainWindow &root, Dialogs &dialogs, JobContext &context,
            const QString &tool_folder = {}, const QString &resources = {});
    ~Trimora() override;

    // The parts.
    StatusLine &status() { return *status_line; }
    JobRunner &jobs() { return *runner; }
    PlayerLink &player() { return *player_link; }
    InputPanel &inputs() { return *input_panel; }
    ExtractTab &extract() { return *extract_tab; }
    DeleteTab &deletion() { return *delete_tab; }
    MergeTab &merge() { return *merge_tab; }
    Dialogs &dialogs() { return box; }
    QMainWindow &window() { return root; }

    // --- window and job state ---
    void set_window_icon();
    void set_status_message(const QString &message,
                            int duration = JobReporter::default_status_duration_ms);
    bool is_processing() const;
    void set_processing_state(bool processing);
    void set_job_progress(double fraction);
    void cancel_job();
    // The window's close request: true when the window may go.
    bool on_closing();
    // Closes the window as if the user had confirmed the close (the program was asked to
    // end by a signal).
    void close_confirmed();
    // Whether background work (a job, a probe or the player poller) may still be running.
    bool has_background_work() const;
    void run_in_background(std::function<std::function<void()>()> work);

    // --- player link ---
    void get_mpc_position();
    void toggle_auto_detect();

    // --- input file and output folder ---
    void browse_input_file();
    void on_drop_input_file(const QStringList &paths);
    void browse_output_folder();
    void set_same_folder();
    void update_keyframe_interval_display(const QString &video_path);

    // --- tabs ---
    void add_extract_range();
    void add_delete_range();
    void toggle_extract_chapters();
    void add_merge_files();
    void on_drop_merge(const QStringList &paths);
    void sort_merge_listbox();
    void execute_extract();
    void execute_delete();
    void execute_merge();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What a close does once it is confirmed.
    void finish_closing();

    QMainWindow &root;
    Dialogs &box;
    QString resources;
    bool closing_done = false;
    QTabWidget *notebook = nullptr;
    // Parts that others refer to come first, so that they are made before and destroyed
    // after those.
    std::unique_ptr<StatusLine> status_line;
    std::unique_ptr<JobRunner> runner;
    std::unique_ptr<PlayerLink> player_link;
    std::unique_ptr<InputPanel> input_panel;
    std::unique_ptr<ExtractTab> extract_tab;
    std::unique_ptr<DeleteTab> delete_tab;
    std::unique_ptr<MergeTab> merge_tab;
};

} // namespace trimora
