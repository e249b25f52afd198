// Unlock and save of a large vault (10 000 hosts, 1 000 keys, 1 000 snips) through VaultService,
// beside the bare cost of the same work done with the primitives directly, measured in the same run.
//   unlock reference: PBKDF2 + AES-256-CTR + JSON parse of the same bytes
//   save reference:   JSON encoding + PBKDF2 + AES-256-CTR + write and fsync of the same number of bytes
// Output: one row per metric (metric, ours, reference, ratio, aim); --tsv for scripts/bench.
#include "core/Json.h"
#include "services/VaultCipher.h"
#include "services/VaultCrypto.h"
#include "services/VaultCryptoV2.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

using TestSupport::awaitTask;

namespace {

Json bigDocument()
{
    Json document = VaultDocument::newVaultDocument();
    const std::string privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(380, 'A') +
                                   "\n-----END OPENSSH PRIVATE KEY-----";
    for (int i = 0; i < 1000; ++i)
        document["sshKeys"].push_back(Json{{"title", "key " + std::to_string(i)},
                                           {"keyType", "Ed25519"},
                                           {"privateKey", privateKey},
                                           {"createdAt", 1700000000000 + i},
                                           {"updatedAt", 1700000000000 + i},
                                           {"id", std::to_string(1600000000000 + i)}});
    for (int i = 0; i < 10000; ++i)
        document["hosts"].push_back(Json{{"id", std::to_string(1700000000000 + i)},
                                         {"name", "server " + std::to_string(i)},
                                         {"hostname", "host" + std::to_string(i) + ".example.org"},
                                         {"port", 22},
                                         {"username", "deploy"},
                                         {"label", i % 3 ? "Prod" : "All"},
                                         {"authMethod", "ssh_key"},
                                         {"createdAt", 1700000000000 + i},
                                         {"updatedAt", 1700000000000 + i},
                                         {"sshKeyId", std::to_string(1600000000000 + i % 1000)}});
    for (int i = 0; i < 1000; ++i)
        document["savedSnips"].push_back(
            Json{{"description", "snip " + std::to_string(i)},
                 {"command", "journalctl -u service" + std::to_string(i) + " --since today | tail -n 50"},
                 {"createdAt", 1700000000000 + i},
                 {"id", std::to_string(1800000000000 + i)}});
    return document;
}

double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QByteArray ctr(const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    QByteArray out(input.size(), Qt::Uninitialized);
    int written = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(input.constData()), int(input.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

struct Row
{
    const char* metric;
    double ours;
    double reference;
    const char* aim;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool tsv = app.arguments().contains(QStringLiteral("--tsv"));
    const int runs = 9;

    QTemporaryDir docs;
    VaultFile::setDocumentsDirectoryForTesting(docs.path());
    auto& vault = VaultService::instance();
    const QString password = QStringLiteral("benchmark master password");
    awaitTask(vault.createVault(password));
    *vault.document() = bigDocument();
    awaitTask(vault.saveVault());
    vault.lockVault();

    // What the file holds, decoded once, for the reference computations.
    QFile file(awaitTask(vault.getVaultFile()));
    file.open(QIODevice::ReadOnly);
    const QByteArray fileBytes = file.readAll();
    const Json envelope = JsonUtil::parse(fileBytes.toStdString());
    const std::string data = envelope["data"].get<std::string>();
    const QByteArray salt = VaultCrypto::base64Decode(envelope["salt"].get<std::string>());
    const QByteArray iv = VaultCrypto::base64Decode(data.substr(0, data.find(':')));
    const QByteArray ciphertext = VaultCrypto::base64Decode(data.substr(data.find(':') + 1));
    const QByteArray passwordUtf8 = password.toUtf8();

    const double unlock = medianMs(runs, [&] {
        vault.lockVault();
        if (!awaitTask(vault.unlockVault(password)))
            qFatal("unlock failed");
    });
    const double bareUnlock = medianMs(runs, [&] {
        const QByteArray key =
            VaultCrypto::pbkdf2HmacSha256(passwordUtf8, salt, VaultCrypto::kIterations, 32);
        const QByteArray plain = ctr(key, iv, ciphertext);
        const Json document = Json::parse(plain.constData(), plain.constData() + plain.size() - plain.back());
        if (!document.is_object())
            qFatal("bad reference parse");
    });

    const double save = medianMs(runs, [&] { awaitTask(vault.saveVault()); });
    const QString scratch = docs.path() + QStringLiteral("/reference.bin");
    const double bareSave = medianMs(runs, [&] {
        const std::string text = vault.document()->dump();
        const QByteArray key =
            VaultCrypto::pbkdf2HmacSha256(passwordUtf8, salt, VaultCrypto::kIterations, 32);
        const QByteArray out = ctr(key, iv, QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        const int fd = ::open(QFile::encodeName(scratch).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, out.constData(), size_t(out.size())) != out.size() || ::fsync(fd) != 0)
            qFatal("reference write failed");
        ::close(fd);
    });

    // The same vault in version 2: the unlock beside the bare Argon2id derivation it starts with.
    awaitTask(vault.rekeyVault(VaultCipher::kStrong));
    const int slowRuns = 5;
    const double unlockV2 = medianMs(slowRuns, [&] {
        vault.lockVault();
        if (!awaitTask(vault.unlockVault(password)))
            qFatal("unlock failed");
    });
    const double bareArgon2 = medianMs(
        slowRuns, [&] { VaultCryptoV2::argon2id(passwordUtf8, salt, VaultCryptoV2::defaultParams(), 32); });

    const Row rows[] = {
        {"vault unlock, 10k hosts/1k keys/1k snips (ms)", unlock, bareUnlock, "<= 1.3x"},
        {"vault save, same vault (ms)", save, bareSave, "<= 1.3x"},
        {"vault unlock, version 2 vs bare Argon2id (ms)", unlockV2, bareArgon2, "<= 500 ms"},
    };
    if (!tsv)
        std::printf("vault file: %.1f MB\n%-48s %10s %10s %7s  %s\n", double(fileBytes.size()) / 1e6,
                    "metric", "ours", "reference", "ratio", "aim");
    for (const Row& row : rows) {
        if (tsv)
            std::printf("%s\t%.2f\t%.2f\t%.2f\t%s\n", row.metric, row.ours, row.reference,
                        row.ours / row.reference, row.aim);
        else
            std::printf("%-48s %10.2f %10.2f %6.2fx  %s\n", row.metric, row.ours, row.reference,
                        row.ours / row.reference, row.aim);
    }
    return 0;
}
