#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace httplib {
class Client;
}

namespace trimora {

// The one HTTP session to the player's web interface on the loopback address. It
// keeps its connection for reuse; one exchange at a time holds it, and closing waits
// for an exchange that is under way.
class MpcSession {
public:
    explicit MpcSession(int port);
    ~MpcSession();
    MpcSession(const MpcSession &) = delete;
    MpcSession &operator=(const MpcSession &) = delete;

    int port() const { return server_port; }
    void close();
    bool is_closed() const;

private:
    mutable std::mutex mutex;
    int server_port;
    std::unique_ptr<httplib::Client> client;
    bool closed = false;
};

} // namespace trimora
