#pragma once

#include "app/bound_value.h"
#include "app/ui_poster.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class QVBoxLayout;

namespace trimora {

class Dialogs;
class MpcSession;

// The link to MPC-BE's web interface: the position asked for by a button, and a poller
// that takes the position whenever playback pauses, while "Auto-detect on pause" is on.
class PlayerLink : public QObject {
    Q_OBJECT
public:
    static constexpr int default_port = 13579;

    PlayerLink(Dialogs &dialogs, UiPosterPtr poster);
    ~PlayerLink() override;

    // The "MPC-BE Control" frame of a tab; every tab's frame shows the same state.
    void build_panel(QVBoxLayout *column, const QString &prefix);

    // The position last taken, as the range fields' "Set Current" buttons take it.
    BoundText &current_position() { return position; }

    void get_mpc_position();
    void toggle_auto_detect();
    void start_monitoring();
    void stop_monitoring();
    void auto_update_position();
    // Points the link at another port, restarting a running poller; the program itself
    // keeps the default port, tests point it at their stand-in player.
    void use_player_port(int port);
    // For a closing window: the poller stops and the session takes no more requests.
    void close();

    int port() const { return mpc_port; }
    bool monitoring() const { return monitoring_active; }
    // Whether the current poller or one that did not end in time still runs.
    bool poller_running() const;
    // Whether the poller thread of the running monitoring is still held.
    bool holds_poller_thread() const { return monitoring_thread.has_value(); }
    bool session_closed() const;

private:
    // What one poller shares with the link: its stop signal, its wait and its state.
    struct Poller;
    // Poller thread only; static, so that they cannot reach the link's members.
    static std::optional<QString> get_mpc_state(MpcSession &session, std::stop_token stop);
    static void monitor_mpc_state(std::shared_ptr<Poller> poller,
                                  std::shared_ptr<MpcSession> session, UiPosterPtr poster,
                                  std::function<void()> on_pause);

    Dialogs &dialogs;
    UiPosterPtr poster;
    BoundText position{QStringLiteral("00:00:00.000")};
    BoundBool auto_detect_enabled{false};
    int mpc_port = default_port;
    // Shared with the poller, which may outlive a stop by a moment.
    std::shared_ptr<MpcSession> mpc_session;
    std::optional<std::thread> monitoring_thread;
    std::atomic<bool> monitoring_active{false};
    std::shared_ptr<Poller> poller;
    // Pollers that stop_monitoring let go before they ended.
    std::vector<std::shared_ptr<Poller>> stray_pollers;
};

} // namespace trimora
