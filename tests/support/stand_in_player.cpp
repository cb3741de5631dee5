#include "support/stand_in_player.h"

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace trimora::test {

namespace {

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
    if (position.empty() || position.size() > 15
        || position.find_first_not_of("0123456789") != std::string::npos)
        return position;
    const unsigned long long seconds = std::stoull(position) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

int port_of(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// The server hands its handlers no socket, so the connection is found among the
// process's descriptors by its two ports and shut; the server closes it as usual.
void shut_connection(int local_port, int remote_port)
{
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
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_size) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0)
            continue;
        if (port_of(local) == local_port && port_of(peer) == remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

} // namespace

PlayerAnswer PlayerAnswer::page(const std::string &state, const std::string &position)
{
    return raw(variables_page(state, position));
}

PlayerAnswer PlayerAnswer::raw(std::string body)
{
    PlayerAnswer answer;
    answer.body = std::move(body);
    return answer;
}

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

PlayerAnswer PlayerAnswer::after(std::chrono::milliseconds wait) const
{
    PlayerAnswer answer = *this;
    answer.delay = wait;
    return answer;
}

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
    address.sin_port = 0;
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0;
    ::close(fd);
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
    server->Get(R"(/.*)", [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    });
    server->set_logger([this](const httplib::Request &, const httplib::Response &response) {
        {
            std::lock_guard lock(mutex);
            content_encoding = response.get_header_value("Content-Encoding");
        }
        ++written;
    });
    if (port == 0) {
        bound_port = server->bind_to_any_port("127.0.0.1");
    } else if (server->bind_to_port("127.0.0.1", port)) {
        bound_port = port;
    }
    if (bound_port <= 0)
        throw std::runtime_error("the stand-in player could not bind port " + std::to_string(port));
    listener = std::thread([this] {
        server->listen_after_bind();
        listener_done = true;
    });
}

StandInPlayer::~StandInPlayer()
{
    // stop() does nothing before the listener has entered its loop, so it is repeated
    // until the listener has ended.
    while (!listener_done) {
        if (server->is_running())
            server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    listener.join();
}

void StandInPlayer::enqueue(PlayerAnswer answer)
{
    std::lock_guard lock(mutex);
    queue.push_back(std::move(answer));
}

void StandInPlayer::enqueue(std::initializer_list<PlayerAnswer> answers)
{
    std::lock_guard lock(mutex);
    queue.insert(queue.end(), answers);
}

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

void StandInPlayer::handle(const httplib::Request &request, httplib::Response &response)
{
    const int number = ++received;
    PlayerAnswer answer;
    {
        std::lock_guard lock(mutex);
        seen_paths.push_back(request.path);
        accept_encoding = request.get_header_value("Accept-Encoding");
        if (queue.empty()) {
            answer = default_answer(number);
        } else {
            answer = std::move(queue.front());
            queue.pop_front();
        }
    }
    if (answer.delay.count() > 0)
        std::this_thread::sleep_for(answer.delay);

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
    }
}

} // namespace trimora::test
