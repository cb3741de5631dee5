#pragma once

#include "app/bound_value.h"
#include "app/ui_poster.h"
#include "jobs/delete_job.h"
#include "jobs/extract_job.h"
#include "jobs/job_reporter.h"
#include "jobs/merge_job.h"
#include "media/tool_runner.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace trimora {

class Dialogs;
class MpcSession;

// The main window and every handler of the program. Fields are public so that the
// tabs' builders and the tests reach them by the names the rest of the code uses.
class Trimora : public QObject {
    Q_OBJECT
public:
    static constexpr int default_status_duration_ms = 5000;
    static inline const QString ready_text = QStringLiteral("Ready");
    static inline const QString tools_missing_title = QStringLiteral("FFmpeg Not Found");
    static inline const QString tools_missing_text = QStringLiteral(
        "FFmpeg and/or FFprobe were not found in your system PATH.\n\nThis application requires "
        "FFmpeg to function properly.\nPlease install FFmpeg and add it to your PATH, or place "
        "ffmpeg.exe and ffprobe.exe in the same directory as this application.");

    // tool_folder: where the tools are looked for first; resources: where the window icon
    // is looked for. Empty means the executable's folder and the run's resource folder.
    Trimora(QMainWindow &root, Dialogs &dialogs, const QString &tool_folder = {},
            const QString &resources = {});
    ~Trimora() override;

    // --- window and job state (app/main_window.cpp) ---
    void set_window_icon();
    void set_status_message(const QString &message, int duration = default_status_duration_ms);
    void set_processing_state(bool processing);
    // The share of the running job that is done, 0 to 1, on the progress bar.
    void set_job_progress(double fraction);
    // Asks the running job to stop: its tool is ended, its workspace and unfinished
    // output removed, and it reports "Cancelled".
    void cancel_job();
    // The window's close request: true when the window may go.
    bool on_closing();
    // Closes the window as if the user had confirmed the close (the program was asked to
    // end by a signal).
    void close_confirmed();
    // Whether background work (a job, a probe or the player poller) may still be running.
    bool has_background_work() const;
    // Runs work on a worker thread and posts the closure it returns (when any) to the UI
    // thread, so that a tool run never blocks the window. work must not touch the window.
    void run_in_background(std::function<std::function<void()>()> work);
    // How many of those workers are running; shared with them.
    std::shared_ptr<std::atomic<int>> background_tasks = std::make_shared<std::atomic<int>>(0);

    QMainWindow &root;
    Dialogs &dialogs;
    // Where the tools are; every job and probe gets these with a stop of its own.
    Tools tools;
    QString resources;

    // --- player link (app/player_link.cpp) ---
    void get_mpc_position();
    void toggle_auto_detect();
    void start_monitoring();
    void stop_monitoring();
    void auto_update_position();
    // Points the player link at another port, restarting a running poller; the program
    // itself keeps the default port, tests point it at their stand-in player.
    void use_player_port(int port);

    int mpc_port = 13579;
    // Shared with the poller, which may outlive a stop by a moment.
    std::shared_ptr<MpcSession> mpc_session;
    BoundBool auto_detect_enabled{false};
    std::optional<std::thread> monitoring_thread;
    std::atomic<bool> monitoring_active{false};
    // --- end player link ---

    // --- shared values ---
    BoundText input_file;
    BoundText output_folder;
    BoundText current_position{QStringLiteral("00:00:00.000")};
    BoundText keyframe_interval_display{QStringLiteral("Keyframe Interval: -")};
    bool is_processing = false;
    QList<QPushButton *> execute_buttons;

    QTabWidget *notebook = nullptr;
    QWidget *extract_tab = nullptr;
    QWidget *delete_tab = nullptr;
    QWidget *merge_tab = nullptr;
    QLabel *status_bar = nullptr;
    QTimer status_timer;
    // Beside the status text while a job runs.
    QProgressBar *progress_bar = nullptr;
    QPushButton *cancel_button = nullptr;

    // --- input file and output folder (tabs/input_panel.cpp) ---
    void browse_input_file();
    // The dropped local paths, in their order; only the first one is looked at.
    void on_drop_input_file(const QStringList &paths);
    void browse_output_folder();
    void set_same_folder();
    // Measures on a worker; the label shows "-" until the newest input's answer comes.
    void update_keyframe_interval_display(const QString &video_path);
    // Counts the inputs chosen, so that the answer of an older input's probe is dropped.
    quint64 keyframe_generation = 0;

    QLineEdit *extract_input_entry = nullptr;
    QLineEdit *delete_input_entry = nullptr;

    // --- range editors (tabs/range_tabs.cpp) ---
    void build_extract_tab();
    void build_delete_tab();
    void add_extract_range();
    void add_delete_range();
    void toggle_extract_chapters();
    void remove_selected(QListWidget *listbox);

    BoundText extract_start;
    BoundText extract_end;
    BoundText delete_start;
    BoundText delete_end;
    QListWidget *extract_listbox = nullptr;
    QListWidget *delete_listbox = nullptr;
    BoundText extract_mode{QStringLiteral("single")};
    BoundBool add_chapters{true};
    QCheckBox *extract_chapter_checkbox = nullptr;
    BoundBool add_chapters_delete{true};

    // --- merge list (tabs/merge_tab.cpp) ---
    void build_merge_tab();
    void add_merge_files();
    void on_drop_merge(const QStringList &paths);
    void sort_merge_listbox();
    void move_item(QListWidget *listbox, int direction);

    QListWidget *merge_listbox = nullptr;
    BoundBool add_chapters_merge{true};
    BoundText merge_output_name{QStringLiteral("merged_output.mp4")};

    // --- jobs (tabs/execute.cpp) ---
    void execute_extract();
    void execute_delete();
    void execute_merge();
    void do_extract_process(ExtractJobInputs inputs);
    void do_delete_process(DeleteJobInputs inputs);
    void do_merge_process(MergeJobInputs inputs);

    UiPosterPtr poster;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_input_panel(QVBoxLayout *column, const QString &prefix, QLineEdit *&entry);
    void build_player_panel(QVBoxLayout *column, const QString &prefix);
    QHBoxLayout *build_output_folder_row(const QString &prefix, bool with_same_as_input);
    // The Extract and Delete tabs share their layout; options go into Output Settings.
    void build_range_tab(QWidget *tab, const QString &prefix, const QString &ranges_title,
                         QLineEdit *&input_entry, BoundText &start, BoundText &end,
                         QListWidget *&listbox, void (Trimora::*add_range_handler)(),
                         const std::function<void(QVBoxLayout *)> &build_options,
                         void (Trimora::*execute_handler)());
    bool handle_drop(QObject *watched, QEvent *event);
    void add_range(BoundText &start, BoundText &end, QListWidget *listbox,
                   const QString &overlap_sentence);
    void add_merge_candidates(const QStringList &candidates);
    // The merge handler's steps after its probes, back on the UI thread: the check, the
    // questions and the start. failed_index: the first file that could not be probed.
    void finish_execute_merge(MergeJobInputs inputs, const std::vector<MediaStreams> &probed,
                              qsizetype failed_index);
    bool create_output_folder(const QString &folder);
    // The checks that the Extract and Delete handlers share, in their order. Nothing when
    // a box refused the job. The output folder is only made once every question has been
    // answered, so that a refusal leaves no empty folder behind.
    struct RangeJobStart {
        QString input;
        QString folder;
        QStringList entries;
    };
    std::optional<RangeJobStart> check_range_job(QListWidget *listbox,
                                                 const QString &no_range_text);
    // Runs a job's body on a worker with the window's tools and a stop of its own, then
    // tells the user how it ended (report_outcome).
    void start_job(std::function<JobOutcome(JobReporter &, const Tools &)> body);
    // Back on the UI thread once a job's body has returned.
    void finish_job();

    // What a close does once it is confirmed.
    void finish_closing();

    QObject post_target;
    bool closing_done = false;
    // The running job's stop, renewed for each job; and the stop of every background
    // probe, requested when the window closes.
    std::stop_source job_stop;
    std::stop_source closing_stop;

    // --- player link internals (app/player_link.cpp) ---
    // What one poller shares with the window: its stop signal, its wait and its state.
    struct Poller;
    // Poller thread only; static, so that they cannot reach the window's members.
    static std::optional<QString> get_mpc_state(MpcSession &session, std::stop_token stop);
    static void monitor_mpc_state(std::shared_ptr<Poller> poller,
                                  std::shared_ptr<MpcSession> session, UiPosterPtr poster,
                                  std::function<void()> on_pause);

    // Whether the current poller or one that did not end in time still runs.
    bool player_poller_running() const;

    std::shared_ptr<Poller> poller;
    // Pollers that stop_monitoring let go before they ended.
    std::vector<std::shared_ptr<Poller>> stray_pollers;
    // --- end player link internals ---
};

} // namespace trimora
