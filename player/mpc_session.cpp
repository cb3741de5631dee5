#include "player/mpc_session.h"

#include <exception>
#include <httplib.h>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

using Failure = VariablesResponse::Failure;

VariablesResponse failed(Failure failure, const QString &description = {})
{
    VariablesResponse response;
    response.failure = failure;
    response.description = description;
    return response;
}

Failure classify(httplib::Error error, std::chrono::steady_clock::duration elapsed)
{
    switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
        return Failure::Connection;
    case httplib::Error::Read:
        // The client reports a silent player and a player that hung up alike; only a
        // read that waited out the time-out is the player being slow. The margin
        // allows for the clock's granularity.
        return elapsed >= MpcSession::timeout * 9 / 10 ? Failure::Timeout : Failure::Connection;
    default:
        return Failure::Other;
    }
}

} // namespace

MpcSession::MpcSession(int port)
    : server_port(port)
    , client(std::make_unique<httplib::Client>("127.0.0.1", port))
{
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    client->set_keep_alive(true);
    client->set_connection_timeout(0, usec);
    client->set_read_timeout(0, usec);
    client->set_follow_location(true);
}

MpcSession::~MpcSession() = default;

VariablesResponse MpcSession::get_variables()
{
    std::lock_guard lock(mutex);
    if (closed)
        return failed(Failure::Connection);

    httplib::Headers headers;
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
    // Only asked for when the client can undo it.
    headers.emplace("Accept-Encoding", "gzip");
#endif
    const auto started = std::chrono::steady_clock::now();
    try {
        const httplib::Result result = client->Get("/variables.html", headers);
        if (!result) {
            const httplib::Error error = result.error();
            return failed(classify(error, std::chrono::steady_clock::now() - started),
                          QString::fromStdString(httplib::to_string(error)));
        }
        VariablesResponse response;
        response.status = result->status;
        // Only ASCII markup and digits are looked for, so any byte that is not UTF-8
        // may as well become a replacement character.
        response.body = QString::fromUtf8(result->body);
        return response;
    } catch (const std::exception &error) {
        return failed(Failure::Other, QString::fromUtf8(error.what()));
    }
}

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
