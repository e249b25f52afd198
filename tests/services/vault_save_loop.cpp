// Test helper: unlocks the vault in the given documents directory and adds one snip after another,
// printing "saved N" each time a save has completed, until it is killed.
#include "services/VaultFile.h"
#include "services/VaultService.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<> saveForever(QString password)
{
    if (!co_await VaultService::instance().unlockVault(password)) {
        std::fputs("unlock failed\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(2);
        co_return;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (long n = 1;; ++n) {
        Json snip{{"description", "snip"}, {"command", "echo " + std::to_string(n)}, {"createdAt", n}};
        co_await VaultService::instance().addSnip(std::move(snip));
        std::printf("saved %ld\n", n);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: vault_save_loop DOCUMENTS_DIR PASSWORD\n", stderr);
        return 64;
    }
    VaultFile::setDocumentsDirectoryForTesting(QString::fromLocal8Bit(argv[1]));
    const QString password = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, &app, [password] { saveForever(password); });
    return app.exec();
}
