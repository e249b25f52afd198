// Private key text, with or without a passphrase, through the key-text checks and the SSH library's
// decoding. Every input must end in key pairs or an AppError, never a crash or another exception.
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
    try {
        // Each KDF round costs tens of milliseconds; more than a real key's count only slows the search.
        const auto pairs = SshKeyParser::parse(QString::fromUtf8(rest), passphrase, 16);
        for (const auto& pair : pairs)
            (void)pair.type();
    } catch (const AppError&) {
    }
    return 0;
}
