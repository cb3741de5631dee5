#include "player/mpc_session.h"

#include <httplib.h>

namespace trimora {

MpcSession::MpcSession(int port)
    : server_port(port)
    , client(std::make_unique<httplib::Client>("127.0.0.1", port))
{
    client->set_keep_alive(true);
}

MpcSession::~MpcSession() = default;

void MpcSession::close()
{
    std::lock_guard lock(mutex);
    if (closed)
        return;
    client->stop();
    closed = true;
}

bool MpcSession::is_closed() const
{
    std::lock_guard lock(mutex);
    return closed;
}

} // namespace trimora
