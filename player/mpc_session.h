#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace trimora {

// The outcome of one request for the player's variables page: a final response, or a
// failure sorted into the classes that the user is told apart.
struct VariablesResponse {
    enum class Failure {
        None,
        // Not connected: refused, unreachable, not established in time, or closed by
        // the player before it answered. Also every exchange after close() and every
        // exchange cut off by a stop request.
        Connection,
        // Connected, but the whole answer did not come within the deadline.
        Timeout,
        // The player redirected to another host or port; description holds the target
        // as the player sent it.
        ForeignRedirect,
        // Anything else; description holds the HTTP client's text or why the answer
        // was refused.
        Other,
    };

    Failure failure = Failure::None;
    int status = 0;
    QString body;
    QString description;
    // What the player made the session take over all redirects: bytes read from the
    // connection, and body bytes kept after decompression.
    std::uint64_t bytes_received = 0;
    std::uint64_t body_bytes = 0;

    bool ok() const { return failure == Failure::None; }
};

// The one HTTP session to the player's web interface on the loopback address. It
// keeps its connection for reuse and lets one exchange at a time use it. Every exchange
// ends within the session's deadline, counted from the call and including the wait for
// an exchange under way, however slowly or endlessly the player answers; it reads at
// most max_received_bytes and keeps at most max_body_bytes of decoded body.
class MpcSession {
public:
    static constexpr std::chrono::milliseconds default_deadline{600};
    static constexpr std::chrono::milliseconds connect_timeout{500};
    // The variables page is about 1 KiB; an answer larger than this is refused.
    static constexpr std::uint64_t max_body_bytes = 64 * 1024;
    // Status lines, headers, chunk framing and compressed bodies of every hop together.
    static constexpr std::uint64_t max_received_bytes = 256 * 1024;
    static constexpr int max_redirects = 20;

    explicit MpcSession(int port, std::chrono::milliseconds deadline = default_deadline);
    ~MpcSession();
    MpcSession(const MpcSession &) = delete;
    MpcSession &operator=(const MpcSession &) = delete;

    int port() const { return server_port; }
    std::chrono::milliseconds deadline() const { return exchange_deadline; }

    // GET /variables.html, following redirects that stay on 127.0.0.1 and this port.
    // Safe to call from any thread; a request on `stop` cuts the exchange off at once.
    VariablesResponse get_variables(std::stop_token stop = {});

    // Fails every later exchange and cuts off the one under way without waiting for it.
    void close();
    bool is_closed() const;

    // The request path for a redirect's Location when it stays on this session's host
    // and port, resolved against the path that was asked; nothing otherwise.
    std::optional<std::string> local_target(const std::string &location,
                                            const std::string &current_path) const;

private:
    class Client;
    class DeadlineStream;
    struct Exchange;

    VariablesResponse exchange_hops(Exchange &exchange);
    // Called by the client around its use of a connection for one hop.
    bool attach(Exchange &exchange, std::intptr_t socket);
    void detach(Exchange &exchange);
    bool cancelled(const Exchange &exchange) const;
    void cancel(Exchange &exchange);

    int server_port;
    std::chrono::milliseconds exchange_deadline;
    std::unique_ptr<Client> client;

    mutable std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    // The exchange that holds the client, if any.
    Exchange *active = nullptr;
};

} // namespace trimora
