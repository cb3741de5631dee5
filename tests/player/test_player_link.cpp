#include "app/job_runner.h"
#include "app/main_window.h"
#include "app/player_link.h"
#include "media/job_context.h"
#include "player/mpc_session.h"
#include "support/qt_printers.h"
#include "support/scripted_dialogs.h"
#include "support/stand_in_player.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace trimora {
namespace {

using test::PlayerAnswer;
using test::ScriptedDialogs;
using test::StandInPlayer;
using Call = ScriptedDialogs::Call;

const auto case_name = [](const auto &info) { return std::string(info.param.name); };

// Long enough for a handful of one-second polls, short enough to end a hung test.
constexpr int wait_ms = 15000;

const QString earlier_position = u"00:11:22.333"_s;

// The real window, pointed at a stand-in player when given a port.
struct PlayerWindow {
    explicit PlayerWindow(std::optional<int> port = std::nullopt)
        : trimora(std::make_unique<Trimora>(root, dialogs, context))
    {
        // The tool check's box, if this machine lacks FFmpeg, is not this suite's concern;
        // the check runs on a worker, which must not count as the player's.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !trimora->jobs().background_running(); }, 60000));
        QCoreApplication::processEvents();
        dialogs.take();
        if (port)
            trimora->player().use_player_port(*port);
        trimora::BoundText &position = trimora->player().current_position();
        QObject::connect(&position, &trimora::BoundText::changed, &position,
                         [this] { ++position_updates; });
    }

    template <typename Widget> Widget *widget(const QString &name)
    {
        auto *found = root.findChild<Widget *>(name);
        EXPECT_NE(found, nullptr) << "no widget " << name.toStdString();
        return found;
    }
    void press_get_position(const QString &tab = u"extract"_s)
    {
        if (auto *button = widget<QPushButton>(tab + u"_get_position_button"_s))
            button->click();
    }
    void click_auto_detect(const QString &tab = u"extract"_s)
    {
        if (auto *check = widget<QCheckBox>(tab + u"_auto_detect_checkbox"_s))
            check->click();
    }

    trimora::JobContext context;
    ScriptedDialogs dialogs;
    QMainWindow root;
    std::unique_ptr<Trimora> trimora;
    int position_updates = 0;
};

bool something_listens_on(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

QString connection_error_text(int port)
{
    return u"Could not connect to MPC-BE.\n\nPlease check:\n1. MPC-BE is running\n2. Web "
           u"Interface is enabled (View > Options > Player > Web Interface)\n3. Port is set to "_s
           + QString::number(port);
}

// A bound that only a window frozen by the player link exceeds, far above the deadline.
constexpr auto prompt = 2s;

using Clock = std::chrono::steady_clock;

const QString too_large_text =
    u"Failed to get position from MPC-BE:\nThe answer is larger than 64 KiB."_s;

struct QueryCase {
    const char *name;
    std::vector<PlayerAnswer> answers;
    // No title: no box, and text is the position shown afterwards. "%1" in the text
    // stands for the stand-in's port.
    QString title;
    QString text;
    friend void PrintTo(const QueryCase &c, std::ostream *os) { *os << c.name; }
};

class ManualQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(ManualQuery, SetsPositionOrShowsItsBox)
{
    const QueryCase &c = GetParam();
    StandInPlayer player;
    for (const PlayerAnswer &answer : c.answers)
        player.enqueue(answer);
    PlayerWindow window(player.port());
    window.trimora->player().current_position().set(earlier_position);

    const Clock::time_point start = Clock::now();
    window.press_get_position();
    EXPECT_LT(Clock::now() - start, prompt);

    if (c.title.isEmpty()) {
        EXPECT_TRUE(window.dialogs.take().empty());
        EXPECT_EQ(window.trimora->player().current_position().value(), c.text);
    } else {
        const QString text = c.title == u"Connection Error"_s ? connection_error_text(player.port())
                             : c.text.contains(u"%1"_s)       ? c.text.arg(player.port())
                                                              : c.text;
        EXPECT_EQ(window.dialogs.take(), (std::vector<Call>{{u"error"_s, c.title, text}}));
        EXPECT_EQ(window.trimora->player().current_position().value(), earlier_position);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlayerLink, ManualQuery,
    testing::Values(
        QueryCase{"position", {PlayerAnswer::page("2", "3725042")}, {}, u"01:02:05.042"_s},
        QueryCase{"position_after_redirect",
                  {PlayerAnswer::redirect("/moved.html"), PlayerAnswer::page("1", "3725042")},
                  {},
                  u"01:02:05.042"_s},
        QueryCase{"no_position_paragraph",
                  {PlayerAnswer::raw("<html><body><p id=\"state\">1</p></body></html>")},
                  u"Error"_s,
                  u"Could not parse position from MPC-BE response."_s},
        QueryCase{"signed_position",
                  {PlayerAnswer::page("1", "-5")},
                  u"Error"_s,
                  u"Could not parse position from MPC-BE response."_s},
        QueryCase{"not_found",
                  {PlayerAnswer::error_status(404)},
                  u"Error"_s,
                  u"MPC-BE returned status code: 404"_s},
        // The text names the stand-in's port.
        QueryCase{"closed_without_answer", {PlayerAnswer::dropped()}, u"Connection Error"_s, {}},
        QueryCase{"slow_answer",
                  {PlayerAnswer::page("1", "5000").after(800ms)},
                  u"Timeout Error"_s,
                  u"MPC-BE response timed out. Please try again."_s},
        QueryCase{"position_too_long_to_convert",
                  {PlayerAnswer::page("1", "123456789012345678901234567890")},
                  u"Error"_s,
                  u"Failed to get position from MPC-BE:\n"
                  u"Invalid milliseconds value: 12345678901234567890\u2026 (30 characters)"_s},
        QueryCase{"slow_headers",
                  {PlayerAnswer::slow_headers(300ms)},
                  u"Timeout Error"_s,
                  u"MPC-BE response timed out. Please try again."_s},
        QueryCase{"endless_chunks",
                  {PlayerAnswer::endless_chunks(50ms, 16)},
                  u"Timeout Error"_s,
                  u"MPC-BE response timed out. Please try again."_s},
        QueryCase{"huge_body", {PlayerAnswer::huge_body()}, u"Error"_s, too_large_text},
        QueryCase{"gzip_bomb", {PlayerAnswer::gzip_bomb()}, u"Error"_s, too_large_text},
        QueryCase{"redirect_elsewhere",
                  {PlayerAnswer::redirect("http://127.0.0.2:13581/variables.html")},
                  u"Redirect Error"_s,
                  u"MPC-BE redirected the request to another address:\n"
                  u"http://127.0.0.2:13581/variables.html\n\n"
                  u"Only port %1 on this computer is asked for the position."_s},
        // Twenty-one redirects are one more than the session follows.
        QueryCase{"endless_redirects",
                  std::vector<PlayerAnswer>(21, PlayerAnswer::redirect("/again.html")), u"Error"_s,
                  u"Failed to get position from MPC-BE:\nExceedRedirectCount"_s}),
    case_name);

TEST(PlayerLink, NoPlayerOnTheDefaultPortNamesThePort)
{
    if (something_listens_on(13579))
        GTEST_SKIP() << "something listens on 127.0.0.1:13579 on this machine";
    PlayerWindow window;
    ASSERT_EQ(window.trimora->player().port(), 13579);

    // The poller's failures stay silent; only the button's query shows a box.
    window.click_auto_detect();
    window.press_get_position();
    window.click_auto_detect();

    const std::vector<Call> boxes = window.dialogs.take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, u"Connection Error"_s);
    EXPECT_EQ(boxes[0].text, connection_error_text(13579));
    EXPECT_TRUE(boxes[0].text.endsWith(u"\n3. Port is set to 13579"_s));
    EXPECT_EQ(window.trimora->player().current_position().value(), u"00:00:00.000"_s);
}

TEST(PlayerLink, ControlsOnBothTabsShareTheirValues)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::page("1", "61000"));
    PlayerWindow window(player.port());

    window.click_auto_detect(u"delete"_s);
    EXPECT_TRUE(window.widget<QCheckBox>(u"delete_auto_detect_checkbox"_s)->isChecked());
    EXPECT_TRUE(window.widget<QCheckBox>(u"extract_auto_detect_checkbox"_s)->isChecked());
    EXPECT_TRUE(window.trimora->player().holds_poller_thread());
    window.click_auto_detect(u"extract"_s);
    EXPECT_FALSE(window.widget<QCheckBox>(u"delete_auto_detect_checkbox"_s)->isChecked());
    EXPECT_FALSE(window.trimora->player().holds_poller_thread());

    window.press_get_position(u"delete"_s);
    for (const QString &tab : {u"extract"_s, u"delete"_s}) {
        auto *entry = window.widget<QLineEdit>(tab + u"_current_position_entry"_s);
        EXPECT_TRUE(entry->isReadOnly());
        EXPECT_EQ(entry->text(), u"00:01:01.000"_s) << tab.toStdString();
    }
    EXPECT_TRUE(window.dialogs.take().empty());
}

struct PollCase {
    const char *name;
    std::vector<PlayerAnswer> polls;
    int updates;
};

TEST(PlayerLink, PollerReportsOnlyAPauseAfterPlaying)
{
    const std::vector<PollCase> cases = {
        {"playing_then_paused",
         {PlayerAnswer::page("2", "1000"), PlayerAnswer::page("1", "2000")},
         1},
        {"stopped_between",
         {PlayerAnswer::page("2", "1000"), PlayerAnswer::page("0", "2000"),
          PlayerAnswer::page("1", "3000")},
         0},
        {"failed_polls_between",
         {PlayerAnswer::page("2", "1000"), PlayerAnswer::error_status(404),
          PlayerAnswer::error_status(404), PlayerAnswer::page("1", "4000")},
         1},
        {"paused_from_the_start",
         {PlayerAnswer::page("1", "1000"), PlayerAnswer::page("1", "2000")},
         0},
        {"paused_with_blanks",
         {PlayerAnswer::page("2", "1000"), PlayerAnswer::page(" 1 ", "2000")},
         1},
        {"empty_state_between",
         {PlayerAnswer::page("2", "1000"), PlayerAnswer::page("", "2000"),
          PlayerAnswer::page("1", "3000")},
         1},
    };

    // The cases run side by side, each with its own player and window, to keep the
    // one-second polls from adding up.
    struct Running {
        std::unique_ptr<StandInPlayer> player;
        std::unique_ptr<PlayerWindow> window;
    };
    std::vector<Running> running;
    for (const PollCase &c : cases) {
        auto player = std::make_unique<StandInPlayer>();
        for (const PlayerAnswer &answer : c.polls)
            player->enqueue(answer);
        // Paused at a new position on every later request, so each update shows.
        player->set_default(
            [](int number) { return PlayerAnswer::page("1", std::to_string(number * 1000 + 7)); });
        auto window = std::make_unique<PlayerWindow>(player->port());
        running.push_back({std::move(player), std::move(window)});
    }
    for (Running &r : running)
        r.window->click_auto_detect();

    // After the scripted polls an update, if any, comes before the next poll; one more
    // poll after that shows that nothing else followed.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int enough = static_cast<int>(cases[i].polls.size()) + 2;
        StandInPlayer &player = *running[i].player;
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() >= enough; }, wait_ms));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        running[i].window->click_auto_detect();
        EXPECT_EQ(running[i].window->position_updates, cases[i].updates);
        EXPECT_TRUE(running[i].window->dialogs.take().empty());
    }
}

TEST(PlayerLink, SwitchingOffAndOnAtOnceLeavesOneFreshPoller)
{
    StandInPlayer player;
    player.enqueue({PlayerAnswer::page("2", "1000"), PlayerAnswer::page("2", "2000")});
    player.set_default(
        [](int number) { return PlayerAnswer::page("1", std::to_string(number * 1000 + 7)); });
    PlayerWindow window(player.port());

    window.click_auto_detect();
    // The second request shows that the first "2" has been recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() >= 2; }, wait_ms));
    window.click_auto_detect();
    window.click_auto_detect();
    EXPECT_TRUE(window.trimora->player().holds_poller_thread());

    // An old poller still running would have seen "2" and then "1"; the new one starts
    // with no state, so the pause it sees first is not reported.
    const int restart = player.requests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() >= restart + 3; }, wait_ms));
    EXPECT_EQ(window.position_updates, 0);
    window.click_auto_detect();
}

TEST(PlayerLink, AStuckPollerHoldsTheWindowNoLongerThanTheDeadline)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::slow_headers(300ms));
    PlayerWindow window(player.port());
    window.click_auto_detect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() >= 1; }, wait_ms));

    Clock::time_point start = Clock::now();
    window.press_get_position();
    EXPECT_LT(Clock::now() - start, prompt);
    EXPECT_EQ(window.dialogs.take(),
              (std::vector<Call>{{u"error"_s, u"Timeout Error"_s,
                                  u"MPC-BE response timed out. Please try again."_s}}));

    // Switching off while the poller is in its next exchange cuts that off.
    const int asked = player.requests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() > asked; }, wait_ms));
    start = Clock::now();
    window.click_auto_detect();
    EXPECT_LT(Clock::now() - start, prompt);
    EXPECT_FALSE(window.trimora->player().holds_poller_thread());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.trimora->has_background_work(); }, wait_ms));
    EXPECT_TRUE(window.dialogs.take().empty());
}

TEST(PlayerLink, ClosingWhileThePollerIsStuckEndsPromptly)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::trickle_body(300ms));
    PlayerWindow window(player.port());
    window.click_auto_detect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() >= 1; }, wait_ms));

    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(window.root.close());
    EXPECT_LT(Clock::now() - start, prompt);

    EXPECT_TRUE(window.trimora->player().session_closed());
    // A poller counts as background work until it has ended, so the program never
    // tears down what it uses under it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.trimora->has_background_work(); }, wait_ms));
    EXPECT_TRUE(window.dialogs.take().empty());
}

TEST(PlayerLink, ClosingWithAutoDetectOnStopsThePoller)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::page("2", "1000").after(300ms));
    PlayerWindow window(player.port());
    window.click_auto_detect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.requests() >= 1; }, wait_ms));

    EXPECT_TRUE(window.root.close());

    EXPECT_FALSE(window.trimora->player().holds_poller_thread());
    EXPECT_FALSE(window.trimora->player().monitoring());
    EXPECT_TRUE(window.trimora->player().session_closed());
    EXPECT_TRUE(window.dialogs.take().empty());
}

} // namespace
} // namespace trimora
