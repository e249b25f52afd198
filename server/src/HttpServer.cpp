/*
 * Runs the HTTP(S) front end on Boost.Asio coroutines. A listener on the first io_context accepts
 * sockets, deals them round-robin to one io_context per I/O thread, and spawns a serve coroutine
 * per connection. Each coroutine reads a header, checks the body limit, reads the body and passes
 * the request to the Api on the lane it names: database routes on a worker pool, hashing routes on
 * a bounded pool that answers busy when full, others inline. bind must come before run, which
 * blocks until every io_context stops. stop or a signal begins a graceful shutdown that closes
 * idle connections, lets busy ones finish and gives up after 20 seconds.
 */
#include "HttpServer.h"

#include "BoundedPool.h"
#include "Clock.h"
#include "Log.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace orvelle::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// Deadline for each body read and reply write. The wait for the next request header uses
// cfg.idleTimeout instead.
constexpr auto kIoTimeout = std::chrono::seconds(120);
// Requests that may wait for a hashing thread, per thread, before new ones are turned away with 503.
constexpr unsigned kHashQueuePerThread = 8;

// A connection as the stop logic sees it: whether it is waiting for a request, and how to close it.
struct ConnState
{
    // The connection's own io_context. close is posted here so it never runs alongside the
    // connection's handlers.
    asio::any_io_executor executor;
    std::function<void()> close;
    // True while waiting for the next request header. Only idle connections are closed when
    // stopping, so requests in flight finish.
    bool idle = true;
    // Cleared by untrack before the stream is destroyed, so a close posted afterwards does
    // nothing.
    bool alive = true;
};

template <class Stream> tcp::socket& lowestSocket(Stream& s)
{
    return beast::get_lowest_layer(s).socket();
}

// An io_context per I/O thread: a connection stays on one for its whole life, so its handlers never run on
// two threads at once without a strand, whose type-erased executor cost an allocation on nearly every
// operation.
std::vector<std::unique_ptr<asio::io_context>> ioContexts(unsigned threads)
{
    std::vector<std::unique_ptr<asio::io_context>> out;
    // Creates at least one context even for threads = 0, each with concurrency hint 1 because a
    // single thread runs it.
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        out.push_back(std::make_unique<asio::io_context>(1));
    return out;
}

} // namespace

struct HttpServer::Impl
{
    const Config& cfg;
    Api& api;
    Metrics& metrics;
    std::vector<std::unique_ptr<asio::io_context>> iocs; // the first also runs the acceptor and the signals
    asio::io_context& ioc;
    // Keeps every io_context running while it has no connection; dropped when stopping.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    // Round-robin counter, touched only by listen on the first io_context.
    unsigned nextIoc = 0;
    // Database-lane handlers run here, off the I/O threads, so a slow query does not stall other
    // connections on the same context.
    asio::thread_pool workers;
    // Runs hashing-lane handlers with a bounded queue of hashWorkers * 8 waiting requests. For
    // example, 4 hashing threads allow 32 queued requests before new ones are refused.
    BoundedPool hashing;
    tcp::acceptor acceptor{ioc};
    std::unique_ptr<asio::ssl::context> ssl;
    asio::signal_set signals{ioc, SIGINT, SIGTERM};
    std::atomic<bool> stopping{false};
    std::mutex connMutex;
    std::set<std::shared_ptr<ConnState>> conns;
    // Atomic because OpenConnection is destroyed on whichever I/O thread ran the connection, while
    // listen reads the count on the first.
    std::atomic<unsigned> openConnections{0};

    Impl(const Config& c, Api& a, Metrics& m)
        : cfg(c), api(a), metrics(m), iocs(ioContexts(c.threads)), ioc(*iocs.front()), workers(c.workers),
          hashing(c.hashWorkers, c.hashWorkers * kHashQueuePerThread)
    {
        // Without a work guard, an io_context with no connections would return from run at once.
        for (auto& context : iocs)
            keepRunning.push_back(asio::make_work_guard(*context));
    }

    // Holds one of the --max-connections places for as long as a connection is served.
    struct OpenConnection
    {
        Impl* im;
        explicit OpenConnection(Impl* i) : im(i)
        {
            ++im->openConnections;
            im->metrics.connectionOpened();
        }
        OpenConnection(const OpenConnection&) = delete;
        ~OpenConnection()
        {
            --im->openConnections;
            im->metrics.connectionClosed();
        }
    };
    using Place = std::unique_ptr<OpenConnection>;

    // Idempotent through the exchange. Closing the acceptor ends listen, and dropping the work
    // guards lets each io_context return once its connections end. Each idle connection is closed
    // on its own executor; busy ones see stopping after their reply and leave the loop.
    void beginStop()
    {
        if (stopping.exchange(true))
            return;
        logLine("stopping: finishing requests in flight");
        boost::system::error_code ec;
        acceptor.close(ec);
        keepRunning.clear();
        std::lock_guard lock(connMutex);
        for (const auto& c : conns)
            asio::post(c->executor, [c] {
                if (c->alive && c->idle)
                    c->close();
            });
    }

    awaitable<void> listen()
    {
        for (;;) {
            // (Only this coroutine, on the first io_context, takes turns.)
            tcp::socket socket(*iocs[nextIoc++ % iocs.size()]);
            boost::system::error_code ec;
            co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
            if (ec) {
                // When stopping, the closed acceptor shows up here as an error and ends the loop.
                if (stopping || ec == asio::error::operation_aborted)
                    co_return;
                logLine("accept: " + ec.message());
                // Out of descriptors, say: wait for connections to close instead of spinning on the same
                // error.
                asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            // Counts connections still being served, including those whose coroutine has not yet
            // ended.
            if (openConnections >= cfg.maxConnections) {
                // Over the limit: closed before a byte is read, so a flood of connections costs next to
                // nothing.
                socket.close(ec);
                metrics.connectionRefused();
                continue;
            }
            // Taken before spawning so the count rises at once. It falls when the coroutine that
            // owns place ends, on any path.
            auto place = std::make_unique<OpenConnection>(this);
            socket.set_option(tcp::no_delay(true), ec);
            auto exec = socket.get_executor();
            // TLS connections go through a handshake first. The plain path logs any exception that
            // escapes serve.
            if (ssl) {
                auto stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(
                    beast::tcp_stream(std::move(socket)), *ssl);
                asio::co_spawn(exec, serveTls(std::move(stream), std::move(place)), asio::detached);
            } else {
                auto stream = std::make_unique<beast::tcp_stream>(std::move(socket));
                asio::co_spawn(exec, serve(std::move(stream), std::move(place)), [](std::exception_ptr e) {
                    if (!e)
                        return;
                    try {
                        std::rethrow_exception(e);
                    } catch (const std::exception& ex) {
                        logLine(std::string("connection: ") + ex.what());
                    }
                });
            }
        }
    }

    // Gives the handshake 30 seconds. A failed handshake ends the coroutine, which frees the place
    // and destroys the stream without the connection ever being tracked.
    awaitable<void> serveTls(std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> stream, Place place)
    {
        boost::system::error_code ec;
        beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(30));
        co_await stream->async_handshake(asio::ssl::stream_base::server,
                                         asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        co_await serve(std::move(stream), std::move(place));
    }

    // Runs the route on its lane (see Api::lane); a full hashing queue is answered at once.
    awaitable<HttpResponse> dispatch(const HttpRequest& r)
    {
        // Spawns api.handle on another executor and suspends the connection's coroutine until it
        // returns. The ticket moves into the lambda so its hashing slot stays held until the
        // handler finishes. r is captured by reference, which holds because the caller awaits the
        // result.
        auto on = [&](asio::any_io_executor exec, BoundedPool::Ticket ticket = {}) {
            return asio::co_spawn(
                exec, [&, held = std::move(ticket)]() -> awaitable<HttpResponse> { co_return api.handle(r); },
                use_awaitable);
        };
        switch (Api::lane(r.path)) {
        case Api::Lane::Io:
            break;
        case Api::Lane::Database:
            co_return co_await on(workers.get_executor());
        case Api::Lane::Hashing:
            // An empty ticket means the hashing queue is full. The reply goes out at once instead
            // of waiting.
            if (auto ticket = hashing.tryReserve())
                co_return co_await on(hashing.executor(), std::move(ticket));
            metrics.hashingBusy();
            co_return Api::busyReply();
        }
        // The Io lane is handled inline on the connection's own thread.
        co_return api.handle(r);
    }

    template <class Stream> std::shared_ptr<ConnState> track(Stream& stream)
    {
        auto state = std::make_shared<ConnState>();
        state->executor = stream.get_executor();
        // Captures the stream by reference, usable only while alive is true; untrack clears alive
        // before serve's frame and the stream go away.
        state->close = [&stream] {
            boost::system::error_code ec;
            lowestSocket(stream).shutdown(tcp::socket::shutdown_both, ec);
            lowestSocket(stream).close(ec);
        };
        std::lock_guard lock(connMutex);
        conns.insert(state);
        return state;
    }

    void untrack(const std::shared_ptr<ConnState>& state)
    {
        state->alive = false;
        std::lock_guard lock(connMutex);
        conns.erase(state);
    }

    template <class Stream>
    awaitable<void> serve(std::unique_ptr<Stream> streamPtr, [[maybe_unused]] Place place)
    {
        Stream& stream = *streamPtr;
        auto state = track(stream);
        std::string peer;
        {
            boost::system::error_code ec;
            auto ep = lowestSocket(stream).remote_endpoint(ec);
            if (!ec) {
                auto addr = ep.address();
                // IPv4 clients on a dual-stack socket appear as IPv4-mapped IPv6 addresses.
                // Converting gives the plain dotted IPv4 form used for peerAddress.
                if (addr.is_v6() && addr.to_v6().is_v4_mapped())
                    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
                peer = addr.to_string();
            }
        }
        beast::flat_buffer buffer;
        // Shared across requests on the connection, so bytes read past one request are kept for
        // the next.
        buffer.reserve(64 * 1024);
        bool keepAlive = true;
        while (keepAlive && !stopping) {
            state->idle = true;
            boost::system::error_code ec;
            // The header is parsed on its own first so the body limit can depend on the path.
            http::request_parser<http::empty_body> headerParser;
            headerParser.header_limit(16 * 1024);
            headerParser.body_limit(
                std::numeric_limits<std::uint64_t>::max()); // a none limit misbehaves in this Beast
            // The idle timeout covers only the wait for a new request header.
            beast::get_lowest_layer(stream).expires_after(cfg.idleTimeout);
            co_await http::async_read_header(stream, buffer, headerParser,
                                             asio::redirect_error(use_awaitable, ec));
            if (ec)
                break;
            state->idle = false;
            auto started = std::chrono::steady_clock::now();

            auto& header = headerParser.get();
            std::string target(header.target());
            std::string path = target.substr(0, target.find('?'));
            std::string method(header.method_string());
            uint64_t limit = api.bodyLimit(path);

            HttpResponse reply;
            // A declared length over the limit is refused without reading the body. A body with no
            // declared length is checked by body_limit during the read.
            bool tooLarge = headerParser.content_length() && *headerParser.content_length() > limit;
            // The move keeps the parsed header and parser state, so reading continues into a
            // string body.
            http::request_parser<http::string_body> parser(std::move(headerParser));
            if (!tooLarge) {
                // A client waiting for 100 Continue gets it only when the declared length is
                // acceptable. An oversized upload is answered with 413 instead.
                if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                    http::response<http::empty_body> cont{http::status::continue_, 11};
                    beast::get_lowest_layer(stream).expires_after(kIoTimeout);
                    co_await http::async_write(stream, cont, asio::redirect_error(use_awaitable, ec));
                    if (ec)
                        break;
                }
                parser.body_limit(limit);
                beast::get_lowest_layer(stream).expires_after(kIoTimeout);
                co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
                if (ec == http::error::body_limit)
                    tooLarge = true;
                else if (ec) {
                    logLine("read body: " + ec.message());
                    break;
                }
            }
            if (tooLarge) {
                reply.status = 413;
                reply.body = R"({"error":"Request too large"})";
                // The body is left unread, so the connection cannot carry another request.
                keepAlive = false;
            } else {
                auto& req = parser.get();
                HttpRequest r;
                r.method = method;
                r.path = path;
                r.body = std::move(req.body());
                r.authorization = std::string(req[http::field::authorization]);
                r.forwardedFor = std::string(req["X-Forwarded-For"]);
                r.realIp = std::string(req["X-Real-IP"]);
                r.geoCity = std::string(req["X-Geo-City"]);
                r.geoCountry = std::string(req["X-Geo-Country"]);
                r.peerAddress = peer;
                keepAlive = req.keep_alive();
                reply = co_await dispatch(r);
            }

            // Every reply is HTTP/1.1 (version 11) whatever the request used, with no-store and
            // nosniff headers always set.
            http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
            res.set(http::field::server, "orvelle-server");
            res.set(http::field::content_type, reply.contentType);
            res.set(http::field::cache_control, "no-store");
            res.set("X-Content-Type-Options", "nosniff");
            if (!reply.allow.empty())
                res.set(http::field::allow, reply.allow);
            if (!reply.retryAfter.empty())
                res.set(http::field::retry_after, reply.retryAfter);
            if (reply.contentType.rfind("text/html", 0) == 0)
                res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
            res.body() = std::move(reply.body);
            // Turning keep-alive off while stopping tells the client that the connection ends with
            // this reply.
            res.keep_alive(keepAlive && !stopping);
            res.prepare_payload();

            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Recorded with the route label, not the raw path.
            metrics.record(Api::routeLabel(method, path), method, reply.status, seconds);
            char ms[32];
            std::snprintf(ms, sizeof ms, "%.1fms", seconds * 1000);
            // Path only: query strings and bodies can carry secrets.
            logLine(isoTime(Clock::nowMs()) + " " + method + " " + path + " " + std::to_string(reply.status) +
                    " " + ms);

            beast::get_lowest_layer(stream).expires_after(kIoTimeout);
            co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
            if (ec)
                break;
            keepAlive = res.keep_alive();
            // The drain ends after 32 MiB, 2 seconds, end of stream or any error, whichever comes
            // first.
            if (!keepAlive && reply.status == 413) {
                // Let the client read the reply before the rest of its body meets a closed socket.
                lowestSocket(stream).shutdown(tcp::socket::shutdown_send, ec);
                std::vector<char> sink(64 * 1024);
                std::size_t drained = 0;
                beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
                while (drained < 32 * 1024 * 1024) {
                    std::size_t n = co_await lowestSocket(stream).async_read_some(
                        asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
                    if (ec)
                        break;
                    drained += n;
                }
            }
        }
        // Untracked before closing, so a close posted at stop time cannot reach the stream after
        // this frame ends.
        untrack(state);
        boost::system::error_code ec;
        lowestSocket(stream).shutdown(tcp::socket::shutdown_both, ec);
        lowestSocket(stream).close(ec);
    }
};

HttpServer::HttpServer(const Config& cfg, Api& api, Metrics& metrics)
    : impl_(std::make_unique<Impl>(cfg, api, metrics))
{
}

HttpServer::~HttpServer() = default;

// Raises the soft descriptor limit to maxConnections + 256 where the hard limit allows; 10000
// connections want 10256. Sets up TLS when a certificate path is given and binds the first
// resolved address. Returns the actual port, which differs from the configured one when port 0
// lets the system choose.
uint16_t HttpServer::bind()
{
    auto& im = *impl_;
    // Every connection is a descriptor: make room for --max-connections beside the database and files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        rlim_t wanted = static_cast<rlim_t>(im.cfg.maxConnections) + 256;
        if (files.rlim_cur < wanted) {
            // Capped at the hard limit, since the soft limit cannot exceed it without privileges.
            files.rlim_cur = std::min(wanted, files.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &files);
            if (files.rlim_cur < wanted)
                logLine("warning: the open file limit (" + std::to_string(files.rlim_cur) +
                        ") is below --max-connections + 256");
        }
    }
    if (!im.cfg.tlsCert.empty()) {
        im.ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        im.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        im.ssl->use_certificate_chain_file(im.cfg.tlsCert);
        im.ssl->use_private_key_file(im.cfg.tlsKey, asio::ssl::context::pem);
    }
    tcp::resolver resolver(im.ioc);
    auto results = resolver.resolve(im.cfg.listenHost, std::to_string(im.cfg.listenPort),
                                    tcp::resolver::passive | tcp::resolver::numeric_service);
    // Only the first resolved result is used, so a host with several addresses listens on one of
    // them.
    tcp::endpoint ep = results.begin()->endpoint();
    im.acceptor.open(ep.protocol());
    im.acceptor.set_option(tcp::acceptor::reuse_address(true));
    im.acceptor.bind(ep);
    im.acceptor.listen(asio::socket_base::max_listen_connections);
    return im.acceptor.local_endpoint().port();
}

// On a signal, the handler begins the graceful stop, then a detached thread stops every io_context
// after 20 seconds in case requests hang. The calling thread runs the first io_context and each
// other one gets its own thread. Once all return, the worker and hashing pools are joined so their
// queued handlers finish before run returns.
void HttpServer::run()
{
    auto& im = *impl_;
    im.signals.async_wait([&im](const boost::system::error_code& ec, int) {
        // Cancellation by stop arrives here as an error, so the 20-second stopper thread is
        // started only for a real signal.
        if (ec)
            return;
        im.beginStop();
        // Requests still hanging after a grace period end the loop.
        std::thread([&im] {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            for (auto& context : im.iocs)
                context->stop();
        }).detach();
    });
    asio::co_spawn(im.ioc, im.listen(), asio::detached);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < im.iocs.size(); ++i)
        threads.emplace_back([&im, i] { im.iocs[i]->run(); });
    im.ioc.run();
    for (auto& t : threads)
        t.join();
    im.workers.join();
    im.hashing.join();
}

// Posted to the first io_context so beginStop runs where the acceptor lives. Cancelling the signal
// wait removes the last work tied to signals, so that context can return.
void HttpServer::stop()
{
    auto& im = *impl_;
    asio::post(im.ioc, [&im] {
        im.beginStop();
        boost::system::error_code ec;
        im.signals.cancel(ec);
    });
}

} // namespace orvelle::server
