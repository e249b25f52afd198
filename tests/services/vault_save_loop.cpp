// Test helper: unlocks the vault in the given documents directory and adds one snip after another
// until it is killed. Each step is announced on stdout before it starts and when it has completed:
//
//   saving N / saved N     around the save of the N-th snip
//   syncing N / synced N   around the full sync that follows it (only with --server)
//
// Options:
//   --id-prefix P      the N-th snip gets the id "P-N" (default: an id from the clock)
//   --server URL       sync with the cloud service at URL after each save
//   --store SERVICE    the secure store service holding the signed-in account's tokens
//
// A failed sync prints "sync failed N: <text>" and ends the helper with status 3.
#include "core/AppError.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

struct Options
{
    QString password;
    QString idPrefix;
    bool sync = false;
};

void announce(const char* step, long n)
{
    std::printf("%s %ld\n", step, n);
    std::fflush(stdout);
}

QCoro::Task<> saveForever(Options options)
{
    if (!co_await VaultService::instance().unlockVault(options.password)) {
        std::fputs("unlock failed\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(2);
        co_return;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (long n = 1;; ++n) {
        Json snip{{"description", "snip"}, {"command", "echo " + std::to_string(n)}, {"createdAt", n}};
        if (!options.idPrefix.isEmpty())
            snip["id"] = options.idPrefix.toStdString() + "-" + std::to_string(n);
        announce("saving", n);
        co_await VaultService::instance().addSnip(std::move(snip));
        announce("saved", n);
        if (!options.sync)
            continue;
        announce("syncing", n);
        QString failure;
        try {
            co_await SyncService::instance().sync();
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!failure.isEmpty()) {
            std::printf("sync failed %ld: %s\n", n, qPrintable(failure));
            std::fflush(stdout);
            QCoreApplication::exit(3);
            co_return;
        }
        announce("synced", n);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() % 2 == 0) {
        std::fputs("usage: vault_save_loop DOCUMENTS_DIR PASSWORD [--id-prefix P] [--server URL] "
                   "[--store SERVICE]\n",
                   stderr);
        return 64;
    }
    VaultFile::setDocumentsDirectoryForTesting(args[1]);
    Options options;
    options.password = args[2];
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == QLatin1String("--id-prefix")) {
            options.idPrefix = value;
        } else if (name == QLatin1String("--server")) {
            CloudConfig::setBaseUrlForTesting(QUrl(value));
            options.sync = true;
        } else if (name == QLatin1String("--store")) {
            SecureStore::setServiceForTesting(value);
        } else {
            std::fprintf(stderr, "vault_save_loop: unknown option %s\n", qPrintable(name));
            return 64;
        }
    }
    QTimer::singleShot(0, &app, [options] { saveForever(options); });
    return app.exec();
}
