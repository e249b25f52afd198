#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <string>

// The vault file's content: one compact JSON object
//   {"salt": Base64, "data": Base64(IV) ":" Base64(ciphertext), "version": 1, "createdAt": ms,
//   "lastModified": ms}
// The "data" string makes up nearly all of the file, so both directions avoid passing it through a
// general JSON tokenizer more than once.
struct VaultEnvelope
{
    std::string salt;
    std::string data;
    Json version = 1;
    Json createdAt; // written back as it was read, whatever its JSON type
    Json lastModified;

    // Fails with a format error when the text is not a JSON object with "salt" and "data" strings.
    // Without `withData` the "data" text is checked but not copied out (a save replaces it anyway).
    static VaultEnvelope parse(const QByteArray& content, bool withData = true);

    // Compact JSON in the key order above. A Base64 "data" (the usual case) is copied in as it is.
    QByteArray serialize() const;
};
