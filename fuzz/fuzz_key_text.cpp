// Private key text, with or without a passphrase, through the key-text checks, the PKCS#8 and PuTTY
// readers and the SSH library's decoding. Every input must end in key pairs or an AppError, never a
// crash or another exception.
#include "core/AppError.h"
#include "terminal/SshKeyParser.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says whether the rest starts with a passphrase line.
    const bool withPassphrase = data[0] & 1;
    QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    std::optional<QString> passphrase;
    if (withPassphrase) {
        const qsizetype newline = rest.indexOf('\n');
        passphrase = QString::fromUtf8(rest.left(newline < 0 ? 0 : newline));
        rest = newline < 0 ? rest : rest.mid(newline + 1);
    }
    // Key derivation costs what the input asks for; above a small real key's cost it only slows the
    // search (each bcrypt round takes tens of milliseconds, Argon2 as much memory as it is told).
    SshKeyParser::Limits limits;
    limits.bcryptRounds = 16;
    limits.pbkdf2Iterations = 4096;
    limits.argon2 = {.memoryKiB = 1024, .passes = 4, .parallelism = 2};
    try {
        const auto pairs = SshKeyParser::parse(QString::fromUtf8(rest), passphrase, limits);
        for (const auto& pair : pairs)
            (void)pair.type();
    } catch (const AppError&) {
    }
    return 0;
}
