#include "app/dialogs.h"
#include "app/main_window.h"
#include "player/mpc_page.h"
#include "player/mpc_session.h"
#include "timecode/timecode.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

constexpr std::chrono::milliseconds poll_period{1000};
constexpr std::chrono::milliseconds stop_wait{1000};

const QString playing_state = u"2"_s;
const QString paused_state = u"1"_s;

} // namespace

struct Trimora::Poller {
    std::mutex mutex;
    // Wakes the poller from its wait when it is told to stop, and the window when the
    // poller has ended.
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    bool finished = false;
    // The state text of this poller's last successful poll; touched by the poller only.
    std::optional<QString> last_mpc_state;
};

void Trimora::get_mpc_position()
{
    // The session's lock is held inside get_variables only, so every box below is
    // shown with the session free for the poller.
    const VariablesResponse response = mpc_session->get_variables();
    using Failure = VariablesResponse::Failure;
    switch (response.failure) {
    case Failure::Connection:
        dialogs.error(u"Connection Error"_s,
                      u"Could not connect to MPC-BE.\n\nPlease check:\n1. MPC-BE is running\n"
                      u"2. Web Interface is enabled (View > Options > Player > Web Interface)\n"
                      u"3. Port is set to "_s
                          + QString::number(mpc_port));
        return;
    case Failure::Timeout:
        dialogs.error(u"Timeout Error"_s, u"MPC-BE response timed out. Please try again."_s);
        return;
    case Failure::Other:
        dialogs.error(u"Error"_s,
                      u"Failed to get position from MPC-BE:\n"_s + response.description);
        return;
    case Failure::None:
        break;
    }

    if (response.status != 200) {
        dialogs.error(u"Error"_s,
                      u"MPC-BE returned status code: "_s + QString::number(response.status));
        return;
    }
    const std::optional<QString> digits = parse_position_digits(response.body);
    if (!digits) {
        dialogs.error(u"Error"_s, u"Could not parse position from MPC-BE response."_s);
        return;
    }
    QString position;
    try {
        position = milliseconds_to_time(*digits);
    } catch (const std::exception &error) {
        dialogs.error(u"Error"_s,
                      u"Failed to get position from MPC-BE:\n"_s + QString::fromUtf8(error.what()));
        return;
    }
    current_position.set(position);
}

std::optional<QString> Trimora::get_mpc_state(MpcSession &session)
{
    const VariablesResponse response = session.get_variables();
    if (!response.ok() || response.status != 200)
        return std::nullopt;
    return parse_state(response.body);
}

void Trimora::monitor_mpc_state(std::shared_ptr<Poller> poller, std::shared_ptr<MpcSession> session,
                                UiPosterPtr poster, std::function<void()> on_pause)
{
    while (!poller->stop) {
        const std::optional<QString> state = get_mpc_state(*session);
        // Stop is set under this lock, so once stop_monitoring has set it this poller
        // neither posts nor records anything more.
        std::unique_lock lock(poller->mutex);
        if (poller->stop)
            break;
        if (state) {
            if (poller->last_mpc_state == playing_state && *state == paused_state)
                poster->post(on_pause);
            poller->last_mpc_state = state;
        }
        poller->wake.wait_for(lock, poll_period, [&] { return poller->stop.load(); });
    }
    {
        std::lock_guard lock(poller->mutex);
        poller->finished = true;
    }
    poller->wake.notify_all();
}

void Trimora::toggle_auto_detect()
{
    if (auto_detect_enabled.value())
        start_monitoring();
    else
        stop_monitoring();
}

void Trimora::start_monitoring()
{
    if (monitoring_active)
        return;
    monitoring_active = true;
    poller = std::make_shared<Poller>();
    // The poller only passes this closure to the poster; it runs on the UI thread, and
    // the poster drops it once the window has gone.
    auto on_pause = [this] { auto_update_position(); };
    monitoring_thread.emplace(&Trimora::monitor_mpc_state, poller, mpc_session, poster,
                              std::move(on_pause));
}

void Trimora::stop_monitoring()
{
    monitoring_active = false;
    if (!poller)
        return;
    bool ended = false;
    {
        std::unique_lock lock(poller->mutex);
        poller->stop = true;
        poller->wake.notify_all();
        ended = poller->wake.wait_for(lock, stop_wait, [this] { return poller->finished; });
    }
    if (monitoring_thread) {
        // A poller still in an exchange ends by itself after it; it holds only what it
        // shares, so it may outlive the window.
        if (ended)
            monitoring_thread->join();
        else
            monitoring_thread->detach();
        monitoring_thread.reset();
    }
    poller.reset();
}

void Trimora::auto_update_position()
{
    const VariablesResponse response = mpc_session->get_variables();
    if (!response.ok() || response.status != 200)
        return;
    const std::optional<QString> digits = parse_position_digits(response.body);
    if (!digits)
        return;
    try {
        current_position.set(milliseconds_to_time(*digits));
    } catch (const std::exception &) {
        // A pause update is silent; the field keeps its text.
    }
}

void Trimora::use_player_port(int port)
{
    const bool was_monitoring = monitoring_active;
    stop_monitoring();
    if (mpc_session)
        mpc_session->close();
    mpc_port = port;
    mpc_session = std::make_shared<MpcSession>(port);
    if (was_monitoring)
        start_monitoring();
}

} // namespace trimora
