#include "player/mpc_session.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <httplib.h>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

using Clock = std::chrono::steady_clock;
using Failure = VariablesResponse::Failure;

constexpr std::intptr_t no_socket = -1;

const char *const first_path = "/variables.html";

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int poll_socket(PollEntry *entry, int timeout_ms)
{
    return WSAPoll(entry, 1, timeout_ms);
}
bool interrupted_call()
{
    return WSAGetLastError() == WSAEINTR;
}
void shut_socket(std::intptr_t socket)
{
    ::shutdown(static_cast<socket_t>(socket), SD_BOTH);
}
constexpr int send_flags = 0;
#else
using PollEntry = pollfd;
int poll_socket(PollEntry *entry, int timeout_ms)
{
    return ::poll(entry, 1, timeout_ms);
}
bool interrupted_call()
{
    return errno == EINTR;
}
void shut_socket(std::intptr_t socket)
{
    ::shutdown(static_cast<socket_t>(socket), SHUT_RDWR);
}
// A player that has hung up must make the write fail, not end the program.
constexpr int send_flags = MSG_NOSIGNAL;
#endif

VariablesResponse failed(Failure failure, const QString &description = {})
{
    VariablesResponse response;
    response.failure = failure;
    response.description = description;
    return response;
}

QString too_large_text()
{
    return u"The answer is larger than %1 KiB."_s.arg(MpcSession::max_body_bytes / 1024);
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// What one call of get_variables shares with the client's stream and with the threads
// that may cut it off.
struct MpcSession::Exchange {
    Clock::time_point deadline;

    // Under the session's mutex: set by a stop request or close(); the connection in
    // use while the client reads or writes it, so that cancelling can shut it.
    bool cancelled = false;
    std::intptr_t socket = no_socket;

    // The exchange's own thread only.
    enum class End { None, Deadline, PeerClosed, TooLarge };
    End end = End::None;
    std::uint64_t received = 0;
    std::uint64_t body_bytes = 0;
};

// Reads and writes one connection for the HTTP client, never waiting past the
// exchange's deadline nor reading more than the exchange may take. Every wait also
// ends when the connection is shut by a cancel.
class MpcSession::DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(const MpcSession &session, Exchange &exchange, socket_t socket)
        : session(session)
        , exchange(exchange)
        , sock(socket)
    {
    }

    bool is_readable() const override { return wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (buffered_from < buffered_to) {
            const size_t n = std::min(size, buffered_to - buffered_from);
            std::memcpy(ptr, buffer.data() + buffered_from, n);
            buffered_from += n;
            return static_cast<ssize_t>(n);
        }
        if (!wait(POLLIN))
            return -1;
        if (exchange.received >= MpcSession::max_received_bytes) {
            exchange.end = Exchange::End::TooLarge;
            return -1;
        }
        const auto room = static_cast<size_t>(MpcSession::max_received_bytes - exchange.received);
        ssize_t n = 0;
        do {
            n = ::recv(sock, buffer.data(), static_cast<int>(std::min(buffer.size(), room)), 0);
        } while (n < 0 && interrupted_call());
        if (n <= 0) {
            // A shut connection reads as its end; only the player's own end is one.
            if (session.cancelled(exchange))
                return -1;
            if (exchange.end == Exchange::End::None)
                exchange.end = Exchange::End::PeerClosed;
            return n < 0 ? -1 : 0;
        }
        exchange.received += static_cast<std::uint64_t>(n);
        buffered_from = 0;
        buffered_to = static_cast<size_t>(n);
        return read(ptr, size);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!wait(POLLOUT))
            return -1;
        ssize_t n = 0;
        do {
            n = ::send(sock, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)), send_flags);
        } while (n < 0 && interrupted_call());
        if (n < 0 && exchange.end == Exchange::End::None)
            exchange.end = Exchange::End::PeerClosed;
        return n;
    }

    // The client asks for these only to log a server's requests.
    void get_remote_ip_and_port(std::string &, int &) const override {}
    void get_local_ip_and_port(std::string &, int &) const override {}
    socket_t socket() const override { return sock; }

private:
    bool wait(short events) const
    {
        for (;;) {
            if (session.cancelled(exchange))
                return false;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(exchange.deadline - Clock::now());
            if (left.count() <= 0) {
                exchange.end = Exchange::End::Deadline;
                return false;
            }
            PollEntry entry{};
            entry.fd = sock;
            entry.events = events;
            const int ready = poll_socket(&entry, static_cast<int>(left.count()));
            if (ready > 0)
                return true;
            if (ready < 0 && !interrupted_call()) {
                exchange.end = Exchange::End::PeerClosed;
                return false;
            }
        }
    }

    const MpcSession &session;
    Exchange &exchange;
    socket_t sock;
    std::array<char, 4096> buffer{};
    size_t buffered_from = 0;
    size_t buffered_to = 0;
};

// The HTTP client with its connection handed to a DeadlineStream.
class MpcSession::Client final : public httplib::ClientImpl {
public:
    Client(MpcSession &session, int port)
        : httplib::ClientImpl("127.0.0.1", port)
        , session(session)
    {
    }

    // Set by the exchange's own thread around its requests.
    Exchange *exchange = nullptr;

private:
    bool process_socket(const Socket &socket,
                        std::function<bool(httplib::Stream &)> callback) override
    {
        if (!session.attach(*exchange, static_cast<std::intptr_t>(socket.sock)))
            return false;
        DeadlineStream stream(session, *exchange, socket.sock);
        const bool done = callback(stream);
        session.detach(*exchange);
        return done;
    }

    MpcSession &session;
};

MpcSession::MpcSession(int port, std::chrono::milliseconds deadline)
    : server_port(port)
    , exchange_deadline(deadline)
    , client(std::make_unique<Client>(*this, port))
{
    client->set_keep_alive(true);
    // Redirects are followed here, so that none leaves this host and port, and the
    // paths sent are already encoded.
    client->set_follow_location(false);
    client->set_url_encode(false);
}

MpcSession::~MpcSession() = default;

VariablesResponse MpcSession::get_variables(std::stop_token stop)
{
    Exchange exchange;
    exchange.deadline = Clock::now() + exchange_deadline;
    // Declared after the exchange, so it is gone before the exchange is; its callback
    // runs on the stopping thread.
    std::stop_callback on_stop(stop, [this, &exchange] { cancel(exchange); });

    {
        std::unique_lock lock(mutex);
        const bool turn = idle.wait_until(lock, exchange.deadline, [&] {
            return active == nullptr || closed || exchange.cancelled;
        });
        if (closed || exchange.cancelled)
            return failed(Failure::Connection);
        // The exchange under way outlasted this one's deadline.
        if (!turn)
            return failed(Failure::Timeout);
        active = &exchange;
    }

    VariablesResponse response;
    try {
        response = exchange_hops(exchange);
    } catch (const std::exception &error) {
        response = failed(Failure::Other, QString::fromUtf8(error.what()));
    }
    response.bytes_received = exchange.received;
    response.body_bytes = exchange.body_bytes;

    {
        std::lock_guard lock(mutex);
        active = nullptr;
        if (exchange.cancelled) {
            response.failure = Failure::Connection;
            response.description.clear();
        }
        // A session closed meanwhile drops the connection the exchange may have kept.
        if (closed)
            client->stop();
    }
    idle.notify_all();
    return response;
}

VariablesResponse MpcSession::exchange_hops(Exchange &exchange)
{
    httplib::Headers headers;
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
    // Only asked for when the client can undo it; the cap applies to the decoded body.
    headers.emplace("Accept-Encoding", "gzip");
#endif
    client->exchange = &exchange;
    std::string path = first_path;
    for (int redirects = 0;; ++redirects) {
        const auto left = exchange.deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return failed(Failure::Timeout);
        client->set_connection_timeout(std::min<Clock::duration>(connect_timeout, left));

        std::string body;
        bool body_too_large = false;
        const httplib::Result result =
            client->Get(path, headers, [&](const char *data, size_t length) {
                if (body.size() + length > max_body_bytes) {
                    body_too_large = true;
                    return false;
                }
                body.append(data, length);
                exchange.body_bytes += length;
                return true;
            });

        if (!result) {
            if (body_too_large || exchange.end == Exchange::End::TooLarge)
                return failed(Failure::Other, too_large_text());
            if (exchange.end == Exchange::End::Deadline)
                return failed(Failure::Timeout);
            const httplib::Error error = result.error();
            if (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout
                || exchange.end == Exchange::End::PeerClosed)
                return failed(Failure::Connection,
                              QString::fromStdString(httplib::to_string(error)));
            return failed(Failure::Other, QString::fromStdString(httplib::to_string(error)));
        }

        const std::string location = result->get_header_value("Location");
        if (is_redirect(result->status) && !location.empty()) {
            if (redirects == max_redirects)
                return failed(Failure::Other, QString::fromStdString(httplib::to_string(
                                                  httplib::Error::ExceedRedirectCount)));
            const std::optional<std::string> next = local_target(location, path);
            if (!next)
                return failed(Failure::ForeignRedirect, QString::fromUtf8(location));
            path = *next;
            continue;
        }

        VariablesResponse response;
        response.status = result->status;
        // Only ASCII markup and digits are looked for, so any byte that is not UTF-8
        // may as well become a replacement character.
        response.body = QString::fromUtf8(body);
        return response;
    }
}

std::optional<std::string> MpcSession::local_target(const std::string &location,
                                                    const std::string &current_path) const
{
    const QUrl base(u"http://127.0.0.1:%1"_s.arg(server_port)
                    + QString::fromStdString(current_path));
    const QUrl target = base.resolved(QUrl(QString::fromUtf8(location)));
    if (!target.isValid() || target.scheme() != u"http"_s || target.host() != u"127.0.0.1"_s
        || target.port(80) != server_port)
        return std::nullopt;
    QString path = target.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = u"/"_s;
    if (target.hasQuery())
        path += u'?' + target.query(QUrl::FullyEncoded);
    return path.toStdString();
}

bool MpcSession::attach(Exchange &exchange, std::intptr_t socket)
{
    std::lock_guard lock(mutex);
    if (exchange.cancelled)
        return false;
    exchange.socket = socket;
    return true;
}

void MpcSession::detach(Exchange &exchange)
{
    std::lock_guard lock(mutex);
    exchange.socket = no_socket;
}

bool MpcSession::cancelled(const Exchange &exchange) const
{
    std::lock_guard lock(mutex);
    return exchange.cancelled;
}

void MpcSession::cancel(Exchange &exchange)
{
    {
        std::lock_guard lock(mutex);
        exchange.cancelled = true;
        // The client closes the connection after a failed exchange; until then it is
        // open, since detach takes this lock first.
        if (exchange.socket != no_socket)
            shut_socket(exchange.socket);
    }
    idle.notify_all();
}

void MpcSession::close()
{
    {
        std::lock_guard lock(mutex);
        if (closed)
            return;
        closed = true;
        if (active) {
            active->cancelled = true;
            if (active->socket != no_socket)
                shut_socket(active->socket);
        } else {
            client->stop();
        }
    }
    idle.notify_all();
}

bool MpcSession::is_closed() const
{
    std::lock_guard lock(mutex);
    return closed;
}

} // namespace trimora
