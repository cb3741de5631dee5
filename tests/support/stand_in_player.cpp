/*
 * Runs an HTTP server on the loopback address whose answers a test scripts in advance. The
 * constructor registers the handlers, binds the port, starts the listener thread and sends one
 * warm-up request before it returns. After that each request goes to handle(), which takes its
 * answer under the mutex, waits out the delay without it, and either fills in the response or
 * passes on to answer_hostile(). Hostile bodies are produced by callbacks that the server runs
 * after the handler has returned. pause() ties all waiting to the stopping flag, so the destructor
 * can cut it short and then join the listener.
 */
#include "support/stand_in_player.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace trimora::test {

namespace {

// Compares the text exactly, so a state with a blank or a sign, such as " 2", gets "N/A" just as
// an unknown number does.
std::string state_string(const std::string &state)
{
    if (state == "2")
        return "Playing";
    if (state == "1")
        return "Paused";
    if (state == "0")
        return "Stopped";
    return "N/A";
}

// The player writes H:MM:SS beside the milliseconds; a position that is not a plain
// number is shown as it is.
std::string position_string(const std::string &position)
{
    // The limit of 15 digits keeps stoull from throwing and the result inside the buffer:
    // 999999999999999 ms is 277777777 hours, which makes 15 characters. The digit check also turns
    // away signs and blanks.
    if (position.empty() || position.size() > 15
        || position.find_first_not_of("0123456789") != std::string::npos)
        return position;
    const unsigned long long seconds = std::stoull(position) / 1000;
    char text[32];
    // Hours are not wrapped at 24. For 3661000 ms there are 3661 seconds, giving 1 hour, 3661 / 60
    // % 60 = 1 minute and 3661 % 60 = 1 second: "01:01:01".
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// Gives the port in host byte order. The -1 for other families, such as Unix sockets, cannot equal
// a real port.
int port_of(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// The server hands its handlers no socket, so the connection is found among the
// process's descriptors by its two ports; -1 when it is not there.
int find_connection(int local_port, int remote_port)
{
    // With an error code the iterator does not throw when the folder cannot be opened; it starts
    // at its end, and the search gives -1.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception &) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_size = sizeof local;
        socklen_t peer_size = sizeof peer;
        // Both calls must succeed. Files and pipes fail as they are not sockets, and the listening
        // socket fails getpeername because it has no peer, though it shares the local port.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_size) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0)
            continue;
        // The local port alone would match each connection of this server. A client in the same
        // process holds the other end with the two ports swapped, so its descriptor does not
        // match.
        if (port_of(local) == local_port && port_of(peer) == remote_port)
            return fd;
    }
    return -1;
}

// Shuts the connection; the server closes it as usual.
void shut_connection(int local_port, int remote_port)
{
    const int fd = find_connection(local_port, remote_port);
    // Only shutdown, not close: the descriptor belongs to the server, and closing it here would
    // let its number be reused before the server closes it too.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Gives false as soon as the peer is gone, which is how the slow header loop learns that the
// client hung up.
bool send_all(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Both the request handler and the logger compare against this path, so the warm-up takes no
// queued answer and does not show in the counts or the seen paths.
const char *const warm_up_path = "/stand-in-warm-up";

// One request through the server before anything else, so the server's lazily built
// tables exist before two of its threads can answer at once: the library is not built
// for ThreadSanitizer, which cannot see those tables published between its threads.
void warm_up(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    // Limits each read to five seconds, so that the constructor calling this cannot hang on a
    // missing answer.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failure here is passed over, as the warm-up has no result to report. Reading until the
    // connection closes makes sure the answer is complete before the constructor returns.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && send_all(fd, std::string("GET ") + warm_up_path
                            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
        char buffer[512];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
}

// Status and body keep their defaults, since answer_hostile() reads only the kind, the interval
// and the chunk size.
PlayerAnswer hostile(PlayerAnswer::Kind kind, std::chrono::milliseconds interval = {})
{
    PlayerAnswer answer;
    answer.kind = kind;
    answer.interval = interval;
    return answer;
}

} // namespace

PlayerAnswer PlayerAnswer::page(const std::string &state, const std::string &position)
{
    return raw(variables_page(state, position));
}

// Keeps the default kind and status, so handle() sends the body unchanged as an HTML page with
// status 200.
PlayerAnswer PlayerAnswer::raw(std::string body)
{
    PlayerAnswer answer;
    answer.body = std::move(body);
    return answer;
}

// Shares the Page branch in handle(); only the status and the short body differ.
PlayerAnswer PlayerAnswer::error_status(int status)
{
    PlayerAnswer answer;
    answer.kind = Kind::Status;
    answer.status = status;
    answer.body = "<html><body>" + std::to_string(status) + "</body></html>\r\n";
    return answer;
}

PlayerAnswer PlayerAnswer::redirect(std::string path)
{
    PlayerAnswer answer;
    answer.kind = Kind::Redirect;
    answer.status = 302;
    answer.location = std::move(path);
    return answer;
}

PlayerAnswer PlayerAnswer::dropped()
{
    PlayerAnswer answer;
    answer.kind = Kind::Drop;
    return answer;
}

PlayerAnswer PlayerAnswer::slow_headers(std::chrono::milliseconds interval)
{
    return hostile(Kind::SlowHeaders, interval);
}

PlayerAnswer PlayerAnswer::trickle_body(std::chrono::milliseconds interval)
{
    return hostile(Kind::TrickleBody, interval);
}

// A chunk size of 0 is accepted here and raised to 1 when the answer is sent.
PlayerAnswer PlayerAnswer::endless_chunks(std::chrono::milliseconds interval,
                                          std::size_t chunk_bytes)
{
    PlayerAnswer answer = hostile(Kind::EndlessChunks, interval);
    answer.chunk_bytes = chunk_bytes;
    return answer;
}

// The interval stays zero, so the pause before each block only checks whether the player is
// stopping.
PlayerAnswer PlayerAnswer::huge_body()
{
    return hostile(Kind::HugeBody);
}

PlayerAnswer PlayerAnswer::gzip_bomb()
{
    return hostile(Kind::GzipBomb);
}

// Works on a copy, so it can be chained to any of the factories and leaves the answer it is called
// on unchanged. handle() waits before it looks at the kind, so the delay applies to every kind.
PlayerAnswer PlayerAnswer::after(std::chrono::milliseconds wait) const
{
    PlayerAnswer answer = *this;
    answer.delay = wait;
    return answer;
}

// State and position are inserted without escaping, and the two derived texts come from the same
// arguments, so they agree with them. The other values are fixed; the duration of 5400000 ms
// matches its text, 01:30:00.
std::string variables_page(const std::string &state, const std::string &position)
{
    const std::pair<const char *, std::string> variables[] = {
        {"file", "sample.mkv"},
        {"filepatharg", "C:%5cVideos%5csample.mkv"},
        {"filepath", "C:\\Videos\\sample.mkv"},
        {"filedirarg", "C:%5cVideos"},
        {"filedir", "C:\\Videos"},
        {"state", state},
        {"statestring", state_string(state)},
        {"position", position},
        {"positionstring", position_string(position)},
        {"duration", "5400000"},
        {"durationstring", "01:30:00"},
        {"volumelevel", "100"},
        {"muted", "0"},
        {"playbackrate", "1"},
        {"size", "1.50 GB"},
        {"reloadtime", "0"},
        {"version", "1.6.0"},
    };
    std::string page = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
                       "\t<meta charset=\"utf-8\">\r\n\t<title>MPC-BE Variables</title>\r\n"
                       "</head>\r\n<body>\r\n";
    for (const auto &[id, value] : variables)
        page += "\t<p id=\"" + std::string(id) + "\">" + value + "</p>\r\n";
    page += "</body>\r\n</html>\r\n";
    return page;
}

int unused_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the choice back into the
    // same address.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0;
    ::close(fd);
    // Tested only after the close, so the descriptor is released on the failure path too. Nothing
    // reserves the port once this returns.
    if (!bound)
        throw std::runtime_error("bind failed");
    return ntohs(address.sin_port);
}

StandInPlayer::StandInPlayer(int port)
    : server(std::make_unique<httplib::Server>())
    , default_answer([](int) { return PlayerAnswer::page("2", "0"); })
{
    // One request per connection: every response says "Connection: close" and means it.
    server->set_keep_alive_max_count(1);
    // A client that stops reading a hostile body soon frees the thread writing it.
    server->set_write_timeout(1, 0);
    server->Get(R"(/.*)", [this](const httplib::Request &request, httplib::Response &response) {
        if (request.path == warm_up_path)
            response.set_content("", "text/plain");
        else
            handle(request, response);
    });
    // The encoding is stored before the count goes up, so a test that waits for responses() to
    // rise then reads the encoding of that response or a later one.
    server->set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        if (request.path == warm_up_path)
            return;
        {
            std::lock_guard lock(mutex);
            content_encoding = response.get_header_value("Content-Encoding");
        }
        ++written;
    });
    // A failed bind_to_any_port gives a negative number and a failed bind_to_port leaves
    // bound_port at 0, so one check below covers both.
    if (port == 0) {
        bound_port = server->bind_to_any_port("127.0.0.1");
    } else if (server->bind_to_port("127.0.0.1", port)) {
        bound_port = port;
    }
    // This has to come before the thread is started: if the constructor threw with a joinable
    // std::thread member, destroying that member would terminate the program.
    if (bound_port <= 0)
        throw std::runtime_error("the stand-in player could not bind port " + std::to_string(port));
    // listener_done is set as the thread's last step, and the destructor polls it to know when it
    // may stop repeating stop().
    listener = std::thread([this] {
        server->listen_after_bind();
        listener_done = true;
    });
    warm_up(bound_port);
}

StandInPlayer::~StandInPlayer()
{
    {
        // The flag is set under the mutex so that a handler in pause() cannot test it, miss the
        // wake-up and then sleep for its whole interval.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    stop_wake.notify_all();
    // stop() does nothing before the listener has entered its loop, so it is repeated
    // until the listener has ended.
    while (!listener_done) {
        if (server->is_running())
            server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The members that handlers use are destroyed only after this join.
    listener.join();
}

void StandInPlayer::enqueue(PlayerAnswer answer)
{
    std::lock_guard lock(mutex);
    queue.push_back(std::move(answer));
}

// Adds all the answers under one lock, so a request arriving meanwhile cannot take the default
// answer between two of them.
void StandInPlayer::enqueue(std::initializer_list<PlayerAnswer> answers)
{
    std::lock_guard lock(mutex);
    queue.insert(queue.end(), answers);
}

// Wraps the answer in a function that returns a fresh copy for each request, so there is one path
// for fixed and computed defaults.
void StandInPlayer::set_default(PlayerAnswer answer)
{
    set_default([answer](int) { return answer; });
}

void StandInPlayer::set_default(AnswerFn answer)
{
    std::lock_guard lock(mutex);
    default_answer = std::move(answer);
}

std::vector<std::string> StandInPlayer::paths() const
{
    std::lock_guard lock(mutex);
    return seen_paths;
}

std::string StandInPlayer::last_accept_encoding() const
{
    std::lock_guard lock(mutex);
    return accept_encoding;
}

std::string StandInPlayer::last_content_encoding() const
{
    std::lock_guard lock(mutex);
    return content_encoding;
}

// wait_for returns the value of the predicate, hence the negation: true after the full wait, false
// once stopping is set. A wait of zero only checks the flag.
bool StandInPlayer::pause(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    return !stop_wake.wait_for(lock, wait, [this] { return stopping; });
}

void StandInPlayer::handle(const httplib::Request &request, httplib::Response &response)
{
    // Queued answers use up numbers too: after two of them, the default function is first called
    // with 3.
    const int number = ++received;
    PlayerAnswer answer;
    {
        std::lock_guard lock(mutex);
        seen_paths.push_back(request.path);
        accept_encoding = request.get_header_value("Accept-Encoding");
        if (queue.empty()) {
            // The function runs with the mutex held, so it must not call enqueue(), set_default(),
            // paths() or another method that locks it; the mutex is not recursive and that would
            // deadlock.
            answer = default_answer(number);
        } else {
            answer = std::move(queue.front());
            queue.pop_front();
        }
    }
    // The lock is released by now, so a delayed answer does not hold up other requests. Its place
    // in the queue was already taken before the wait.
    if (answer.delay.count() > 0 && !pause(answer.delay))
        return;

    switch (answer.kind) {
    case PlayerAnswer::Kind::Page:
    case PlayerAnswer::Kind::Status:
        response.status = answer.status;
        response.set_content(answer.body, "text/html; charset=utf-8");
        break;
    case PlayerAnswer::Kind::Redirect:
        response.set_redirect(answer.location, answer.status);
        break;
    case PlayerAnswer::Kind::Drop:
        shut_connection(request.local_port, request.remote_port);
        break;
    default:
        answer_hostile(answer, request, response);
        break;
    }
}

void StandInPlayer::answer_hostile(const PlayerAnswer &answer, const httplib::Request &request,
                                   httplib::Response &response)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once per answer, so the limit covers the whole body and not each write. The callbacks
    // below capture by value or through shared pointers because they outlive this call.
    const Clock::time_point until = Clock::now() + hostile_time_limit;
    const std::chrono::milliseconds interval = answer.interval;
    // Whether to send more: not after the limit, nor once the player is going.
    auto go_on = [this, until, interval] { return Clock::now() < until && pause(interval); };
    // Bodies are not text, so the server sends them as they are written.
    const char *const binary = "application/octet-stream";

    switch (answer.kind) {
    case PlayerAnswer::Kind::SlowHeaders: {
        // The server writes headers all at once, so these bytes go past it.
        const int fd = find_connection(request.local_port, request.remote_port);
        if (fd < 0)
            return;
        // The X-Slow line is never ended, so the client keeps waiting for the end of the headers.
        // Each further byte comes after a full interval.
        bool sending = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Slow: ");
        while (sending && go_on())
            sending = send_all(fd, "a");
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    case PlayerAnswer::Kind::TrickleBody:
        // The body falls short of the announced length: at 100 ms per byte, the 20 second limit
        // allows about 200 of the 100000 bytes. Returning false makes the server give up the
        // response.
        response.set_content_provider(100000, binary,
                                      [go_on](size_t, size_t, httplib::DataSink &sink) {
                                          return go_on() && sink.write("x", 1);
                                      });
        return;
    case PlayerAnswer::Kind::EndlessChunks: {
        auto chunk =
            std::make_shared<std::string>(std::max<std::size_t>(answer.chunk_bytes, 1), 'x');
        response.set_chunked_content_provider(
            binary, [go_on, chunk](size_t, httplib::DataSink &sink) {
                // sink.done() is never called, so the server does not write the final chunk that
                // would complete the body.
                return go_on() && sink.write(chunk->data(), chunk->size());
            });
        return;
    }
    case PlayerAnswer::Kind::HugeBody: {
        // One block of 64 KiB is sent again and again, so announcing 1 GiB, which is 16384 blocks,
        // does not take that much memory.
        auto block = std::make_shared<std::string>(64 * 1024, 'x');
        response.set_content_provider(
            std::size_t{1} << 30, binary,
            [go_on, block](size_t, size_t length, httplib::DataSink &sink) {
                // length is what remains of the announced size; taking the smaller value keeps the
                // last write from going past it.
                return go_on() && sink.write(block->data(), std::min(length, block->size()));
            });
        return;
    }
    case PlayerAnswer::Kind::GzipBomb: {
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
        // One compressor for the whole body, so the stream stays one valid gzip member.
        auto compressor = std::make_shared<httplib::detail::gzip_compressor>();
        auto zeros = std::make_shared<std::string>(std::size_t{1} << 20, '\0');
        response.set_header("Content-Encoding", "gzip");
        response.set_chunked_content_provider(
            binary, [go_on, compressor, zeros](size_t, httplib::DataSink &sink) {
                // The false argument says that more input follows, so the gzip stream is never
                // finished. Each call feeds in another 1 MiB of zeros, and the compressor must be
                // shared between calls because it carries the stream's state.
                return go_on()
                       && compressor->compress(zeros->data(), zeros->size(), false,
                                               [&sink](const char *data, size_t length) {
                                                   // An empty write would end the body.
                                                   return length == 0 || sink.write(data, length);
                                               });
            });
#else
        // Without zlib there is no compressor, and the client gets a plain error status instead.
        response.status = 500;
#endif
        return;
    }
    default:
        return;
    }
}

} // namespace trimora::test
