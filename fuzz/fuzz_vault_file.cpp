// The vault file's way in: envelope parsing, decryption and the document's JSON, on arbitrary bytes; and
// the cipher's round trip on arbitrary document text.
#include "core/AppError.h"
#include "core/Json.h"
#include "services/VaultCrypto.h"
#include "services/VaultDocument.h"
#include "services/VaultEnvelope.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
const QByteArray kPassword = QByteArrayLiteral("fuzzing password");
const std::string kSalt = "AAECAwQFBgcICQoLDA0ODw==";

void useDocument(const Json& document)
{
    if (!document.is_object())
        return;
    for (auto kind :
         {VaultDocument::RecordKind::Host, VaultDocument::RecordKind::Key, VaultDocument::RecordKind::Snip}) {
        (void)VaultDocument::newRecordId(document, kind);
        const auto records = document.find(std::string(VaultDocument::recordArray(kind)));
        if (records != document.end() && records->is_array())
            for (const auto& record : *records)
                if (record.is_object())
                    (void)JsonUtil::recordVersion(record);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        if (data[0] & 1) {
            // A document text encrypted and decrypted again comes back as it was (as UTF-8).
            const std::string text(rest.constData(), size_t(rest.size()));
            const std::string sealed = VaultCrypto::encrypt(text, kPassword, kSalt);
            const std::string opened = VaultCrypto::decrypt(sealed, kPassword, kSalt);
            if (opened != JsonUtil::decodeUtf8Lossy(text))
                std::abort();
            useDocument(JsonUtil::parse(opened));
        } else {
            const VaultEnvelope envelope = VaultEnvelope::parse(rest);
            // What is written back reads as the same envelope.
            const VaultEnvelope again = VaultEnvelope::parse(envelope.serialize());
            if (again.salt != envelope.salt || again.data != envelope.data)
                std::abort();
            useDocument(JsonUtil::parse(VaultCrypto::decrypt(envelope.data, kPassword, envelope.salt)));
        }
    } catch (const AppError&) {
    }
    return 0;
}
