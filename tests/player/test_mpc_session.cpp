#include "player/mpc_session.h"
#include "support/qt_printers.h"
#include "support/stand_in_player.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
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

TEST(MpcSession, CloseWaitsForTheExchangeUnderWay)
{
    StandInPlayer player;
    player.enqueue(PlayerAnswer::page("1", "77").after(300ms));
    MpcSession session(player.port());
    auto exchange = std::async(std::launch::async, [&] { return session.get_variables(); });
    for (int i = 0; i < 1000 && player.requests() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(player.requests(), 1);

    session.close();

    // Closing in the middle would have cut the exchange off.
    const VariablesResponse response = exchange.get();
    EXPECT_TRUE(response.ok()) << response.description.toStdString();
    EXPECT_EQ(response.status, 200);
}

} // namespace
} // namespace trimora
