// Serves a stand-in for MPC-BE's web interface that plays and pauses by itself, so the
// player link can be tried by hand on a machine without the player.

#include "support/stand_in_player.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

using trimora::test::PlayerAnswer;
using trimora::test::StandInPlayer;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Together these make a cycle of 10 seconds, in which the position moves forward by 6.
constexpr milliseconds playing_time{6000};
constexpr milliseconds paused_time{4000};

// The cycle number tells apart two phases of the same kind that belong to different rounds.
struct Phase {
    bool playing;
    long long position_ms;
    long long cycle;
};

// Plays for a while with the position running in real time, then pauses, over and over.
Phase phase_at(Clock::duration elapsed)
{
    // At 12500 ms the cycle is 1 and 2500 ms lie within it, so it is playing at 6000 + 2500 =
    // 8500. At 7000 ms the cycle is 0 and it is paused at 6000, where the next round picks up.
    const long long ms = std::chrono::duration_cast<milliseconds>(elapsed).count();
    const long long cycle_ms = (playing_time + paused_time).count();
    const long long cycle = ms / cycle_ms;
    const long long within = ms % cycle_ms;
    const bool playing = within < playing_time.count();
    const long long played = playing ? within : playing_time.count();
    return {playing, cycle * playing_time.count() + played, cycle};
}

// For example, 3661042 ms becomes "01:01:01.042".
std::string time_code(long long ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3'600'000,
                  ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    int port = 13579;
    if (argc > 1) {
        // atoi gives 0 for text that is not a number, so that is refused together with 0 itself.
        port = std::atoi(argv[1]);
        if (port <= 0 || port > 65535) {
            std::fprintf(stderr, "usage: %s [port]\n", argv[0]);
            return 2;
        }
    }

    const Clock::time_point start = Clock::now();
    // Declared before the player, so it outlives the server threads that lock it through the
    // callback's reference.
    std::mutex print_mutex;
    try {
        StandInPlayer player(port);
        player.set_default([&](int number) {
            const Phase phase = phase_at(Clock::now() - start);
            // Taken while the player's own mutex is held, so code that holds print_mutex must not
            // call a player method that locks; port() does not.
            std::lock_guard lock(print_mutex);
            std::printf("request %d: state %s, position %lld (%s)\n", number,
                        phase.playing ? "2 playing" : "1 paused", phase.position_ms,
                        time_code(phase.position_ms).c_str());
            std::fflush(stdout);
            return PlayerAnswer::page(phase.playing ? "2" : "1", std::to_string(phase.position_ms));
        });
        {
            std::lock_guard lock(print_mutex);
            std::printf("Stand-in MPC-BE player on http://127.0.0.1:%d/variables.html\n"
                        "It plays for %lld s, pauses for %lld s, and again. Ctrl+C ends it.\n",
                        player.port(), static_cast<long long>(playing_time.count() / 1000),
                        static_cast<long long>(paused_time.count() / 1000));
            std::fflush(stdout);
        }

        // Cycle -1 matches no real phase, so the first pass prints a line at once.
        Phase shown{false, -1, -1};
        for (;;) {
            const Phase phase = phase_at(Clock::now() - start);
            // Comparing the cycle as well catches a change when the loop has slept through a whole
            // pause.
            if (phase.playing != shown.playing || phase.cycle != shown.cycle) {
                std::lock_guard lock(print_mutex);
                if (phase.playing)
                    std::printf("-- playing from %s\n", time_code(phase.position_ms).c_str());
                else
                    std::printf("-- paused at %s\n", time_code(phase.position_ms).c_str());
                std::fflush(stdout);
                shown = phase;
            }
            // A change is noticed up to about 100 ms late, so the printed starting position can be
            // slightly past the true one.
            std::this_thread::sleep_for(milliseconds(100));
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
