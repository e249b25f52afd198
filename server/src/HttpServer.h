#pragma once
#include "Api.h"
#include "Config.h"
#include "Metrics.h"

#include <atomic>
#include <memory>

namespace orvelle::server {

// Serves the Api over HTTP/1.1 (or HTTPS with --tls-cert/--tls-key) on a pool of I/O threads; route work runs
// on the worker threads, password hashing on threads of its own (see Api::lane). At most --max-connections
// are open; an idle keep-alive connection closes after Config::idleTimeout. run() returns after a stop
// signal, once requests in flight are done.
class HttpServer
{
public:
    HttpServer(const Config& cfg, Api& api, Metrics& metrics);
    ~HttpServer();
    // Binds the listening socket; throws on failure. Returns the bound port.
    uint16_t bind();
    void run();
    // Stops as a signal would (for a server run inside another program); run() then returns.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvelle::server
