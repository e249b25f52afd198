#include "InProcessServer.h"

#include "Api.h"
#include "Clock.h"
#include "Db.h"
#include "HttpServer.h"
#include "Jwt.h"
#include "Mailer.h"
#include "Metrics.h"
#include "Store.h"

namespace orvelle::test {

namespace {
const std::string kKey = "in-process-key-0123456789abcdefghijklmnopqrstuvwxyz";
}

struct InProcessServer::Parts
{
    srv::DbPool pool;
    srv::Store store{pool};
    srv::Jwt jwt{kKey};
    srv::Metrics metrics;
    srv::Mailer mailer;
    srv::Api api;
    srv::HttpServer http;

    Parts(const srv::Config& cfg, const InProcessServer::Options& o)
        : pool(cfg.db, cfg.workers + cfg.hashWorkers + 2),
          mailer(cfg.mail, cfg.mailFrom, cfg.dataDir, &metrics, o.mailRetry),
          api(cfg, store, jwt, kKey, mailer, metrics), http(cfg, api, metrics)
    {
    }
};

InProcessServer::InProcessServer(Options opts)
{
    writeFile(tmp_.path + "/clock-offset", "0");
    srv::Clock::setOffsetFile(tmp_.path + "/clock-offset");
    cfg_.listenHost = "127.0.0.1";
    cfg_.listenPort = 0;
    cfg_.dataDir = tmp_.path;
    cfg_.db = "sqlite:" + tmp_.path + "/orvelle.db";
    cfg_.mail = opts.mail;
    cfg_.threads = 1;
    cfg_.workers = 2;
    cfg_.hashWorkers = 1;
    cfg_.argon2 = {256, 1, 1};
    cfg_.idleTimeout = opts.idleTimeout;
    {
        srv::DbPool migration(cfg_.db, 1);
        srv::Store(migration).migrate(srv::Clock::nowMs());
    }
    parts_ = std::make_unique<Parts>(cfg_, opts);
    port_ = parts_->http.bind();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] { parts_->http.run(); });
}

InProcessServer::~InProcessServer()
{
    parts_->http.stop();
    thread_.join();
    parts_.reset();
    srv::Clock::setOffsetFile("");
}

void InProcessServer::advanceClock(int64_t ms)
{
    offset_ += ms;
    writeFile(tmp_.path + "/clock-offset", std::to_string(offset_));
}

} // namespace orvelle::test
