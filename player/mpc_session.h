#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>

namespace httplib {
class Client;
}

namespace trimora {

// The outcome of one request for the player's variables page: a final response, or a
// failure sorted into the classes that the user is told apart.
struct VariablesResponse {
    enum class Failure {
        None,
        // Not connected: refused, unreachable, not established in time, or closed by
        // the player before it answered. Also every exchange after close().
        Connection,
        // Connected, but the answer did not come within the read time-out.
        Timeout,
        // Anything else; description holds the HTTP client's text.
        Other,
    };

    Failure failure = Failure::None;
    int status = 0;
    QString body;
    QString description;

    bool ok() const { return failure == Failure::None; }
};

// The one HTTP session to the player's web interface on the loopback address. It
// keeps its connection for reuse; one exchange at a time holds it, and closing waits
// for an exchange that is under way.
class MpcSession {
public:
    static constexpr std::chrono::milliseconds timeout{500};

    explicit MpcSession(int port);
    ~MpcSession();
    MpcSession(const MpcSession &) = delete;
    MpcSession &operator=(const MpcSession &) = delete;

    int port() const { return server_port; }

    // GET /variables.html, following redirects. Safe to call from any thread.
    VariablesResponse get_variables();

    void close();
    bool is_closed() const;

private:
    mutable std::mutex mutex;
    int server_port;
    std::unique_ptr<httplib::Client> client;
    bool closed = false;
};

} // namespace trimora
