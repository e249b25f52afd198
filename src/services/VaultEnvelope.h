#pragma once

#include "core/AppError.h"
#include "core/Json.h"

#include <QByteArray>
#include <QString>
#include <string>

// A vault file that no password can open: it is not there as a file, not JSON, or lacks what the
// cipher needs. Its text is "The vault file is damaged: <reason>", shown as it is; the reason is a
// few words ("not valid JSON", "missing field \"salt\"", "is a directory").
class VaultFileDamaged : public AppError
{
public:
    explicit VaultFileDamaged(const QString& reason);
    const QString& reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};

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
    // Base64(whole cipher blocks): what decryption needs whatever the password. Past this check a
    // failed decryption means a wrong password (or ciphertext changed in place, which the format
    // cannot tell apart from one).
    void checkCipherFields() const;

    // Compact JSON in the key order above. A Base64 "data" (the usual case) is copied in as it is.
    QByteArray serialize() const;
};
