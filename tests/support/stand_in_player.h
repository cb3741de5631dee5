#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace trimora::test {

// One scripted answer of the stand-in player.
struct PlayerAnswer {
    enum class Kind {
        Page,     // status 200 with body
        Status,   // the status alone, with a short body
        Redirect, // 302 to location
        Drop,     // the connection is shut without an answer
        // Hostile answers. Each ends when the client hangs up, when the player is
        // destroyed, or after hostile_time_limit at the latest.
        SlowHeaders,   // a status line, then one header byte every interval
        TrickleBody,   // 100000 bytes announced, one sent every interval
        EndlessChunks, // a chunk of chunk_bytes every interval, never a last one
        HugeBody,      // 1 GiB announced and sent as fast as it is read
        GzipBomb,      // a gzip body of zeros that inflates without end
    };

    Kind kind = Kind::Page;
    int status = 200;
    std::string body;
    std::string location;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds interval{0};
    std::size_t chunk_bytes = 0;

    // The variables page with these texts as they are, so blanks and signs get through.
    static PlayerAnswer page(const std::string &state, const std::string &position);
    static PlayerAnswer raw(std::string body);
    static PlayerAnswer error_status(int status);
    static PlayerAnswer redirect(std::string path);
    static PlayerAnswer dropped();
    static PlayerAnswer slow_headers(std::chrono::milliseconds interval);
    static PlayerAnswer trickle_body(std::chrono::milliseconds interval);
    static PlayerAnswer endless_chunks(std::chrono::milliseconds interval, std::size_t chunk_bytes);
    static PlayerAnswer huge_body();
    static PlayerAnswer gzip_bomb();
    // The same answer, given only after this delay.
    PlayerAnswer after(std::chrono::milliseconds wait) const;
};

// The player's variables page: one paragraph per variable, tab-indented, CR LF ends.
std::string variables_page(const std::string &state, const std::string &position);

// A port on the loopback address that nothing listens on: bound, then released.
int unused_loopback_port();

// Plays MPC-BE's web interface on 127.0.0.1. Every request, to whatever path, takes the
// next queued answer, or the default one when the queue is empty. Every response says
// "Connection: close"; pages are gzip-compressed when the client accepts gzip.
class StandInPlayer {
public:
    using AnswerFn = std::function<PlayerAnswer(int request_number)>;

    static constexpr std::chrono::seconds hostile_time_limit{20};

    // port 0 takes an ephemeral port. Throws std::runtime_error when it cannot bind.
    explicit StandInPlayer(int port = 0);
    ~StandInPlayer();
    StandInPlayer(const StandInPlayer &) = delete;
    StandInPlayer &operator=(const StandInPlayer &) = delete;

    int port() const { return bound_port; }

    void enqueue(PlayerAnswer answer);
    void enqueue(std::initializer_list<PlayerAnswer> answers);
    void set_default(PlayerAnswer answer);
    // Computes the default answer per request; request numbers start at 1.
    void set_default(AnswerFn answer);

    // Requests received so far, counted as they arrive.
    int requests() const { return received.load(); }
    // Responses written so far, counted once written: possibly after the client has one.
    int responses() const { return written.load(); }
    // Paths of the requests received so far, in order.
    std::vector<std::string> paths() const;
    // Accept-Encoding of the last request and Content-Encoding of the last response.
    std::string last_accept_encoding() const;
    std::string last_content_encoding() const;

private:
    void handle(const httplib::Request &request, httplib::Response &response);
    void answer_hostile(const PlayerAnswer &answer, const httplib::Request &request,
                        httplib::Response &response);
    // Waits, unless the player is being destroyed: false then.
    bool pause(std::chrono::milliseconds wait);

    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<bool> listener_done{false};
    int bound_port = 0;

    // On the heap: a player lives on a test's stack, where the next test's player takes
    // the same addresses, and ThreadSanitizer keeps a lock's history by its address
    // until that memory is freed.
    struct Sync {
        std::mutex mutex;
        std::condition_variable stop_wake;
    };
    std::unique_ptr<Sync> sync = std::make_unique<Sync>();
    std::mutex &mutex = sync->mutex;
    std::condition_variable &stop_wake = sync->stop_wake;
    bool stopping = false;
    std::deque<PlayerAnswer> queue;
    AnswerFn default_answer;
    std::vector<std::string> seen_paths;
    std::string accept_encoding;
    std::string content_encoding;
    std::atomic<int> received{0};
    std::atomic<int> written{0};
};

} // namespace trimora::test
