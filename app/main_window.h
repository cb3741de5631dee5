#pragma once

#include "app/bound_value.h"
#include "app/ui_poster.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class QMainWindow;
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

    void set_window_icon();
    void set_status_message(const QString &message, int duration = default_status_duration_ms);
    void set_processing_state(bool processing);
    // The window's close request: true when the window may go.
    bool on_closing();

    void build_extract_tab();
    void build_delete_tab();
    void build_merge_tab();

    void stop_monitoring();

    // Whether background work (a job or the player poller) may still be running.
    bool has_background_work() const;

    QMainWindow &root;
    Dialogs &dialogs;
    QString tool_folder;
    QString resources;

    int mpc_port = 13579;
    std::unique_ptr<MpcSession> mpc_session;
    BoundBool auto_detect_enabled{false};
    std::optional<std::thread> monitoring_thread;
    std::shared_ptr<std::atomic<bool>> monitoring_active;
    std::optional<QString> last_mpc_state;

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

    UiPosterPtr poster;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject post_target;
    bool closing_done = false;
};

} // namespace trimora
