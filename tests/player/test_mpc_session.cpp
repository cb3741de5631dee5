#include "player/mpc_session.h"
#include "support/qt_printers.h"
#include "support/stand_in_player.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace trimora {

// Names the class in failure messages instead of its bytes.
static void PrintTo(VariablesResponse::Failure failure, std::ostream *os)
{
    constexpr const char *names[] = {"None", "Connection", "Timeout", "Other"};
    *os << names[static_cast<int>(failure)];
}

namespace {

using Failure = VariablesResponse::Failure;
using test::PlayerAnswer;
using test::StandInPlayer;

const auto case_name = [](const auto &info) { return std::string(info.param.name); };

struct ExchangeCase {
    const char *name;
    std::vector<PlayerAnswer> answers;
    Failure failure;
    int status; // when no failure
    friend void PrintTo(const ExchangeCase &c, std::ostream *os) { *os << c.name; }
};

class MpcSessionExchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(MpcSessionExchange, ClassifiesTheOutcome)
{
    StandInPlayer player;
    for (const PlayerAnswer &answer : GetParam().answers)
        player.enqueue(answer);
    player.set_default(PlayerAnswer::page("1", "4242"));
    MpcSession session(player.port());

    const VariablesResponse response = session.get_variables();

    EXPECT_EQ(response.failure, GetParam().failure) << response.description.toStdString();
    if (GetParam().failure == Failure::None) {
        EXPECT_EQ(response.status, GetParam().status);
        if (GetParam().status == 200) {
            EXPECT_TRUE(response.body.contains(u"<p id=\"position\">4242</p>"_s));
        }
    }
    EXPECT_EQ(player.paths().front(), "/variables.html");
}

INSTANTIATE_TEST_SUITE_P(
    MpcSession, MpcSessionExchange,
    testing::Values(
        ExchangeCase{"page", {PlayerAnswer::page("1", "4242")}, Failure::None, 200},
        ExchangeCase{"not_found", {PlayerAnswer::error_status(404)}, Failure::None, 404},
        ExchangeCase{"slower_than_time_out",
                     {PlayerAnswer::page("1", "4242").after(800ms)},
                     Failure::Timeout,
                     0},
        ExchangeCase{"closed_without_answer", {PlayerAnswer::dropped()}, Failure::Connection, 0}),
    case_name);

TEST(MpcSession, RedirectLeadsToTheNewPath)
{
    StandInPlayer player;
    player.enqueue(PlayerAnswer::redirect("/moved.html"));
    MpcSession session(player.port());
    EXPECT_EQ(session.get_variables().status, 200);
    EXPECT_EQ(player.paths(), (std::vector<std::string>{"/variables.html", "/moved.html"}));
}

TEST(MpcSession, OtherFailureCarriesTheClientsText)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::redirect("/again.html"));
    MpcSession session(player.port());
    const VariablesResponse response = session.get_variables();
    EXPECT_EQ(response.failure, Failure::Other);
    EXPECT_EQ(response.description, u"ExceedRedirectCount"_s);
}

TEST(MpcSession, NothingListeningIsAConnectionFailure)
{
    MpcSession session(test::unused_loopback_port());
    EXPECT_EQ(session.get_variables().failure, Failure::Connection);
}

TEST(MpcSession, GzipBodyIsDecoded)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::page("2", "83042"));
    MpcSession session(player.port());
    const VariablesResponse response = session.get_variables();
    ASSERT_TRUE(response.ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.responses() == 1; }, 5000));
    EXPECT_EQ(player.last_accept_encoding(), "gzip");
    EXPECT_EQ(player.last_content_encoding(), "gzip");
    EXPECT_EQ(response.body.toStdString(), test::variables_page("2", "83042"));
}

TEST(MpcSession, NextExchangeWorksAfterPlayerClosedTheConnection)
{
    StandInPlayer player;
    player.enqueue(
        {PlayerAnswer::page("2", "1"), PlayerAnswer::page("1", "2"), PlayerAnswer::page("1", "3")});
    MpcSession session(player.port());
    for (const char *position : {"1", "2", "3"}) {
        const VariablesResponse response = session.get_variables();
        ASSERT_TRUE(response.ok()) << response.description.toStdString();
        EXPECT_TRUE(response.body.contains(u"<p id=\"position\">"_s + QLatin1String(position)));
    }
    EXPECT_EQ(player.requests(), 3);
}

TEST(MpcSession, ClosedSessionFailsWithoutARequest)
{
    StandInPlayer player;
    MpcSession session(player.port());
    session.close();
    EXPECT_TRUE(session.is_closed());
    EXPECT_EQ(session.get_variables().failure, Failure::Connection);
    EXPECT_EQ(player.requests(), 0);
}

// A bound that only a hung exchange exceeds, far above the deadline.
constexpr auto prompt = 2s;

using Clock = std::chrono::steady_clock;

struct HostileCase {
    const char *name;
    PlayerAnswer answer;
    Failure failure;
    const char *description; // when the failure is Other
    friend void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }
};

class MpcSessionHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(MpcSessionHostile, EndsWithinTheDeadlineAndTakesLittle)
{
    StandInPlayer player;
    player.enqueue(GetParam().answer);
    MpcSession session(player.port());

    const Clock::time_point start = Clock::now();
    const VariablesResponse response = session.get_variables();
    const Clock::duration took = Clock::now() - start;

    EXPECT_EQ(response.failure, GetParam().failure) << response.description.toStdString();
    if (GetParam().description) {
        EXPECT_EQ(response.description.toStdString(), GetParam().description);
    }
    EXPECT_LT(took, prompt);
    EXPECT_LE(response.bytes_received, MpcSession::max_received_bytes);
    EXPECT_LE(response.body_bytes, MpcSession::max_body_bytes);
    EXPECT_EQ(player.requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    MpcSession, MpcSessionHostile,
    testing::Values(
        HostileCase{"slow_headers", PlayerAnswer::slow_headers(300ms), Failure::Timeout, nullptr},
        HostileCase{"trickle_body", PlayerAnswer::trickle_body(300ms), Failure::Timeout, nullptr},
        HostileCase{"endless_slow_chunks", PlayerAnswer::endless_chunks(50ms, 16), Failure::Timeout,
                    nullptr},
        HostileCase{"endless_fast_chunks", PlayerAnswer::endless_chunks(0ms, 4096), Failure::Other,
                    "The answer is larger than 64 KiB."},
        HostileCase{"huge_body", PlayerAnswer::huge_body(), Failure::Other,
                    "The answer is larger than 64 KiB."},
        HostileCase{"gzip_bomb", PlayerAnswer::gzip_bomb(), Failure::Other,
                    "The answer is larger than 64 KiB."}),
    case_name);

TEST(MpcSession, GzipBombIsInflatedOnlyUpToTheCap)
{
    StandInPlayer player;
    player.enqueue(PlayerAnswer::gzip_bomb());
    MpcSession session(player.port());
    const VariablesResponse response = session.get_variables();
    EXPECT_EQ(response.failure, Failure::Other);
    // Some of it was inflated and kept, and what was read is a small part of the cap:
    // the cut came from the inflated size, not from the bytes on the wire.
    EXPECT_GT(response.body_bytes, 0u);
    EXPECT_LE(response.body_bytes, MpcSession::max_body_bytes);
    EXPECT_LT(response.bytes_received, MpcSession::max_received_bytes);
}

TEST(MpcSession, RedirectElsewhereIsRefusedWithoutARequestThere)
{
    StandInPlayer player;
    StandInPlayer elsewhere;
    const std::string target =
        "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/variables.html";
    player.enqueue(PlayerAnswer::redirect(target));
    MpcSession session(player.port());

    const VariablesResponse response = session.get_variables();

    EXPECT_EQ(response.failure, Failure::ForeignRedirect);
    EXPECT_EQ(response.description.toStdString(), target);
    EXPECT_EQ(player.requests(), 1);
    EXPECT_EQ(elsewhere.requests(), 0);
}

TEST(MpcSession, RedirectTargetsStayOnThisHostAndPort)
{
    MpcSession session(13579);
    const struct {
        const char *location;
        const char *current;
        std::optional<std::string> path;
    } cases[] = {
        {"/moved.html", "/variables.html", "/moved.html"},
        {"moved.html?x=1", "/dir/variables.html", "/dir/moved.html?x=1"},
        {"http://127.0.0.1:13579/a%20b", "/variables.html", "/a%20b"},
        {"HTTP://127.0.0.1:13579", "/variables.html", "/"},
        {"//127.0.0.1:13579/x", "/variables.html", "/x"},
        // Another port, host, scheme or the default port of http.
        {"http://127.0.0.1:13581/variables.html", "/variables.html", std::nullopt},
        {"http://127.0.0.2:13579/variables.html", "/variables.html", std::nullopt},
        {"http://localhost:13579/variables.html", "/variables.html", std::nullopt},
        {"https://127.0.0.1:13579/variables.html", "/variables.html", std::nullopt},
        {"http://127.0.0.1/variables.html", "/variables.html", std::nullopt},
        {"http://127.0.0.1:13579@example.com/", "/variables.html", std::nullopt},
        {"//example.com/variables.html", "/variables.html", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(session.local_target(c.location, c.current), c.path) << c.location;
}

// Waits until the stand-in has received `count` requests, at most a few seconds.
bool requests_reach(const StandInPlayer &player, int count)
{
    for (int i = 0; i < 1000 && player.requests() < count; ++i)
        std::this_thread::sleep_for(5ms);
    return player.requests() >= count;
}

// A deadline that cannot end the exchanges below, so only the cut can.
constexpr std::chrono::milliseconds long_deadline{60'000};

TEST(MpcSession, CloseCutsOffTheExchangeUnderWayAndTheOneWaiting)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::slow_headers(300ms));
    MpcSession session(player.port(), long_deadline);
    auto under_way = std::async(std::launch::async, [&] { return session.get_variables(); });
    ASSERT_TRUE(requests_reach(player, 1));
    auto waiting = std::async(std::launch::async, [&] { return session.get_variables(); });

    const Clock::time_point start = Clock::now();
    session.close();
    EXPECT_EQ(under_way.wait_for(prompt), std::future_status::ready);
    EXPECT_EQ(waiting.wait_for(prompt), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, prompt);

    EXPECT_EQ(under_way.get().failure, Failure::Connection);
    EXPECT_EQ(waiting.get().failure, Failure::Connection);
    EXPECT_TRUE(session.is_closed());
    // The waiting exchange never reached the player.
    EXPECT_EQ(player.requests(), 1);
}

TEST(MpcSession, StopRequestCutsOffOnlyItsExchange)
{
    StandInPlayer player;
    player.enqueue(PlayerAnswer::trickle_body(300ms));
    MpcSession session(player.port(), long_deadline);
    std::stop_source stop;
    auto exchange =
        std::async(std::launch::async, [&] { return session.get_variables(stop.get_token()); });
    ASSERT_TRUE(requests_reach(player, 1));

    stop.request_stop();
    ASSERT_EQ(exchange.wait_for(prompt), std::future_status::ready);
    EXPECT_EQ(exchange.get().failure, Failure::Connection);

    // The session stays open for the next exchange.
    EXPECT_FALSE(session.is_closed());
    const VariablesResponse next = session.get_variables();
    EXPECT_TRUE(next.ok()) << next.description.toStdString();
    EXPECT_EQ(next.status, 200);
}

TEST(MpcSession, AStuckExchangeMakesTheNextOneWaitNoLongerThanItsDeadline)
{
    StandInPlayer player;
    player.set_default(PlayerAnswer::slow_headers(300ms));
    MpcSession session(player.port());
    auto under_way = std::async(std::launch::async, [&] { return session.get_variables(); });
    ASSERT_TRUE(requests_reach(player, 1));

    const Clock::time_point start = Clock::now();
    const VariablesResponse waited = session.get_variables();
    EXPECT_LT(Clock::now() - start, prompt);
    EXPECT_EQ(waited.failure, Failure::Timeout);
    EXPECT_EQ(under_way.get().failure, Failure::Timeout);
}

} // namespace
} // namespace trimora
