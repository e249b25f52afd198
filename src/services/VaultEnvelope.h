#pragma once

#include "core/Json.h"
#include "services/VaultFileDamaged.h"

// VaultEnvelope holds JSON values (the file's own fields, kept as read), so this header needs the whole
// JSON library; code that only catches VaultFileDamaged includes services/VaultFileDamaged.h.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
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

    // Fails with VaultFileDamaged when the text is not a JSON object with "salt" and "data" strings.
    // Without `withData` the "data" text is checked but not copied out (a save replaces it anyway).
    static VaultEnvelope parse(const QByteArray& content, bool withData = true);

    // Reads and parses the vault file at `path`, which must exist. A directory, a special file or a
    // file that cannot be read fails with VaultFileDamaged, as does every fault of parse().
    static VaultEnvelope read(const QString& path);

    // Fails with VaultFileDamaged unless "salt" is Base64 and "data" is Base64(16-byte IV) ":"
    // Base64(whole cipher blocks): what version-1 decryption needs whatever the password. Past this
    // check a failed decryption means a wrong password (or ciphertext changed in place, which version
    // 1 cannot tell apart from one; version 2 can, see VaultCryptoV2).
    void checkCipherFields() const;

    // Compact JSON in the key order above. A Base64 "data" (the usual case) is copied in as it is.
    QByteArray serialize() const;
};
