#include "app/player_link.h"

#include "app/dialogs.h"
#include "player/mpc_page.h"
#include "player/mpc_session.h"
#include "tabs/layout.h"
#include "timecode/timecode.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

constexpr std::chrono::milliseconds poll_period{1000};
// Stopping cuts the poller's exchange off, so it ends at once; the wait is only a bound.
constexpr std::chrono::milliseconds stop_wait = MpcSession::default_deadline;
// A redirect target is the player's text; the box shows no more of it than this.
constexpr qsizetype shown_location_length = 200;

const QString playing_state = u"2"_s;
const QString paused_state = u"1"_s;

} // namespace

PlayerLink::PlayerLink(Dialogs &dialogs, UiPosterPtr poster)
    : QObject()
    , dialogs(dialogs)
    , poster(std::move(poster))
    , mpc_session(std::make_shared<MpcSession>(mpc_port))
{
}

PlayerLink::~PlayerLink()
{
    stop_monitoring();
}

void PlayerLink::build_panel(QVBoxLayout *column, const QString &prefix)
{
    auto *frame = new QGroupBox(u"MPC-BE Control"_s);
    frame->setObjectName(prefix + u"player_frame"_s);
    QVBoxLayout *inner = layout::add_frame(column, frame);

    QHBoxLayout *row = layout::row();
    layout::add(row, new QLabel(u"Current Position:"_s), 5);
    layout::add_entry(row, position, prefix + u"current_position_entry"_s, u"Current Position"_s,
                      15)
        ->setReadOnly(true);

    auto *get_position = new QPushButton(u"Get Position from MPC-BE"_s);
    get_position->setObjectName(prefix + u"get_position_button"_s);
    connect(get_position, &QPushButton::clicked, this, &PlayerLink::get_mpc_position);
    layout::add(row, get_position, 5);

    auto *auto_detect = new QCheckBox(u"Auto-detect on pause"_s);
    auto_detect->setObjectName(prefix + u"auto_detect_checkbox"_s);
    auto_detect_enabled.bind(auto_detect);
    // clicked comes after toggled, so the bound value has changed by then.
    connect(auto_detect, &QCheckBox::clicked, this, &PlayerLink::toggle_auto_detect);
    layout::add(row, auto_detect, 10);
    row->addStretch(1);
    inner->addLayout(row);
}

void PlayerLink::close()
{
    stop_monitoring();
    mpc_session->close();
}

bool PlayerLink::session_closed() const
{
    return mpc_session->is_closed();
}

struct PlayerLink::Poller {
    std::mutex mutex;
    // Wakes the poller from its wait when it is told to stop, and the window when the
    // poller has ended.
    std::condition_variable wake;
    // Requested under the mutex; also cuts off the poller's exchange with the player.
    std::stop_source stop;
    // Set once the poller has let go of everything it shares, as its last act.
    bool finished = false;
    // The state text of this poller's last successful poll; touched by the poller only.
    std::optional<QString> last_mpc_state;
};

void PlayerLink::get_mpc_position()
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
    case Failure::ForeignRedirect: {
        QString target = response.description;
        if (target.size() > shown_location_length)
            target = target.left(shown_location_length) + u"..."_s;
        dialogs.error(u"Redirect Error"_s, u"MPC-BE redirected the request to another address:\n"_s
                                               + target + u"\n\nOnly port "_s
                                               + QString::number(mpc_port)
                                               + u" on this computer is asked for the position."_s);
        return;
    }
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
    QString taken;
    try {
        taken = milliseconds_to_time(*digits);
    } catch (const std::exception &error) {
        dialogs.error(u"Error"_s,
                      u"Failed to get position from MPC-BE:\n"_s + QString::fromUtf8(error.what()));
        return;
    }
    position.set(taken);
}

std::optional<QString> PlayerLink::get_mpc_state(MpcSession &session, std::stop_token stop)
{
    const VariablesResponse response = session.get_variables(std::move(stop));
    if (!response.ok() || response.status != 200)
        return std::nullopt;
    return parse_state(response.body);
}

void PlayerLink::monitor_mpc_state(std::shared_ptr<Poller> poller,
                                   std::shared_ptr<MpcSession> session, UiPosterPtr poster,
                                   std::function<void()> on_pause)
{
    const std::stop_token stop = poller->stop.get_token();
    while (!stop.stop_requested()) {
        const std::optional<QString> state = get_mpc_state(*session, stop);
        // Stop is requested under this lock, so once stop_monitoring has requested it
        // this poller neither posts nor records anything more.
        std::unique_lock lock(poller->mutex);
        if (stop.stop_requested())
            break;
        if (state) {
            if (poller->last_mpc_state == playing_state && *state == paused_state)
                poster->post(on_pause);
            poller->last_mpc_state = state;
        }
        poller->wake.wait_for(lock, poll_period, [&] { return stop.stop_requested(); });
    }
    // A poller that outlives the window may hold the last reference to these; they go
    // before it reports that it has ended, so the program never ends under them.
    session.reset();
    poster.reset();
    on_pause = nullptr;
    {
        std::lock_guard lock(poller->mutex);
        poller->finished = true;
    }
    poller->wake.notify_all();
}

void PlayerLink::toggle_auto_detect()
{
    if (auto_detect_enabled.value())
        start_monitoring();
    else
        stop_monitoring();
}

void PlayerLink::start_monitoring()
{
    if (monitoring_active)
        return;
    monitoring_active = true;
    poller = std::make_shared<Poller>();
    // The poller only passes this closure to the poster; it runs on the UI thread, and
    // the poster drops it once the window has gone.
    auto on_pause = [this] { auto_update_position(); };
    monitoring_thread.emplace(&PlayerLink::monitor_mpc_state, poller, mpc_session, poster,
                              std::move(on_pause));
}

void PlayerLink::stop_monitoring()
{
    monitoring_active = false;
    std::erase_if(stray_pollers, [](const std::shared_ptr<Poller> &stray) {
        std::lock_guard lock(stray->mutex);
        return stray->finished;
    });
    if (!poller)
        return;
    bool ended = false;
    {
        std::unique_lock lock(poller->mutex);
        poller->stop.request_stop();
        poller->wake.notify_all();
        ended = poller->wake.wait_for(lock, stop_wait, [this] { return poller->finished; });
    }
    if (monitoring_thread) {
        // A poller that has not ended in time ends by itself shortly after; it holds only
        // what it shares, so it may outlive the window, and it stays counted as
        // background work until it has ended.
        if (ended) {
            monitoring_thread->join();
        } else {
            monitoring_thread->detach();
            stray_pollers.push_back(poller);
        }
        monitoring_thread.reset();
    }
    poller.reset();
}

bool PlayerLink::poller_running() const
{
    if (monitoring_thread)
        return true;
    return std::any_of(stray_pollers.begin(), stray_pollers.end(),
                       [](const std::shared_ptr<Poller> &stray) {
                           std::lock_guard lock(stray->mutex);
                           return !stray->finished;
                       });
}

void PlayerLink::auto_update_position()
{
    const VariablesResponse response = mpc_session->get_variables();
    if (!response.ok() || response.status != 200)
        return;
    const std::optional<QString> digits = parse_position_digits(response.body);
    if (!digits)
        return;
    try {
        position.set(milliseconds_to_time(*digits));
    } catch (const std::exception &) {
        // A pause update is silent; the field keeps its text.
    }
}

void PlayerLink::use_player_port(int port)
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
