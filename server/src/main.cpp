// orvelle-server: the Orvelle account and sync service.

#include "Api.h"
#include "Clock.h"
#include "Config.h"
#include "Crypto.h"
#include "Db.h"
#include "HttpServer.h"
#include "Jwt.h"
#include "Log.h"
#include "Mailer.h"
#include "Metrics.h"
#include "Store.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef ORVELLE_SERVER_VERSION
#define ORVELLE_SERVER_VERSION "0.0.0"
#endif

using namespace orvelle::server;

namespace {

std::string trimmed(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string loadJwtKey(const Config& cfg)
{
    const std::string& path = cfg.jwtSecretFile;
    if (!std::filesystem::exists(path)) {
        if (cfg.jwtSecretFileGiven)
            throw std::runtime_error("JWT key file " + path + " does not exist");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string key = base64UrlEncode(randomBytes(48)) + "\n";
            bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
            ok = ::fsync(fd) == 0 && ok;
            ::close(fd);
            if (!ok)
                throw std::runtime_error("cannot write JWT key file " + path);
            logLine("generated a new JWT key in " + path);
        } else if (errno != EEXIST) {
            throw std::runtime_error("cannot create JWT key file " + path + ": " + std::strerror(errno));
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read JWT key file " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string key = trimmed(ss.str());
    if (key.size() < 32)
        throw std::runtime_error("JWT key in " + path + " is shorter than 32 bytes");
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077))
        logLine("warning: JWT key file " + path + " is readable by other users; chmod 600 it");
    return key;
}

std::string redactDb(const std::string& url)
{
    // postgresql://user:secret@host/db -> postgresql://user:***@host/db
    auto scheme = url.find("://");
    auto at = url.rfind('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme)
        return url;
    auto colon = url.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

} // namespace

int main(int argc, char** argv)
{
    // Requests allocate and free buffers of tens of kilobytes (bodies, vaults). By default glibc hands memory
    // back to the kernel whenever 128 KiB lie free at the top of a heap, so under load most requests paid for
    // an madvise call, a TLB flush on every core and fresh page faults: a third of the server's CPU time.
    // Freed memory now stays for reuse, up to 64 MiB per heap; blocks of 4 MiB and more (large vaults) are
    // still mapped on their own and returned when freed.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);

    Config cfg;
    ParseResult parsed = parseConfig(argc, argv, cfg);
    switch (parsed.kind) {
    case ParseResult::Help:
        std::cout << helpText();
        return 0;
    case ParseResult::Version:
        std::cout << "orvelle-server " << ORVELLE_SERVER_VERSION << "\n";
        return 0;
    case ParseResult::Error:
        std::cerr << "orvelle-server: " << parsed.message << "\n(see --help)\n";
        return 2;
    case ParseResult::Run:
        break;
    }
#ifdef ORVELLE_SERVER_TEST_FLAGS
    if (!cfg.testClockOffsetFile.empty()) {
        Clock::setOffsetFile(cfg.testClockOffsetFile);
        logLine("warning: --test-clock-offset-file is set; this is for tests only");
    }
#endif

    try {
        std::error_code ec;
        std::filesystem::create_directories(cfg.dataDir, ec);
        if (ec)
            throw std::runtime_error("cannot create data directory " + cfg.dataDir + ": " + ec.message());
        ::chmod(cfg.dataDir.c_str(), 0700);
        ::umask(0077);
        std::string jwtKey = loadJwtKey(cfg);
        curl_global_init(CURL_GLOBAL_DEFAULT);

        DbPool pool(cfg.db, cfg.workers + cfg.hashWorkers + 2);
        Store store(pool);
        store.migrate(Clock::nowMs());
        store.prune(Clock::nowMs());

        Jwt jwt(jwtKey);
        Metrics metrics;
        Mailer mailer(cfg.mail, cfg.mailFrom, cfg.dataDir, &metrics);
        Api api(cfg, store, jwt, jwtKey, mailer, metrics);
        HttpServer server(cfg, api, metrics);
        uint16_t port = server.bind();

        std::mutex pruneMutex;
        std::condition_variable pruneCv;
        bool done = false;
        std::thread pruner([&] {
            std::unique_lock lock(pruneMutex);
            while (!pruneCv.wait_for(lock, std::chrono::minutes(10), [&] { return done; })) {
                try {
                    store.prune(Clock::nowMs());
                } catch (const std::exception& e) {
                    logLine(std::string("prune: ") + e.what());
                }
            }
        });

        std::string host =
            cfg.listenHost.find(':') != std::string::npos ? "[" + cfg.listenHost + "]" : cfg.listenHost;
        logLine("orvelle-server " ORVELLE_SERVER_VERSION " listening on " +
                std::string(cfg.tlsCert.empty() ? "http" : "https") + "://" + host + ":" +
                std::to_string(port) + " (data " + cfg.dataDir + ", database " + redactDb(cfg.db) +
                ", mail " + (cfg.mail == "log" ? std::string("log") : redactDb(cfg.mail)) + ")");
        server.run();

        {
            std::lock_guard lock(pruneMutex);
            done = true;
        }
        pruneCv.notify_all();
        pruner.join();
        mailer.stop();
        logLine("stopped");
    } catch (const std::exception& e) {
        std::cerr << "orvelle-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
