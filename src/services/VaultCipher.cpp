/*
 * Chooses between the two vault ciphers from a JSON "version" value. open and decryptText call
 * VaultCryptoV2 for kStrong and VaultCrypto otherwise. They reject version-2 data under a
 * non-strong version as VaultModified and report a wrong password as none or as "Incorrect
 * password". seal encrypts the text back into the envelope and rewrites its version to one of the
 * two constants.
 */
#include "VaultCipher.h"

#include "services/VaultCrypto.h"
#include "services/VaultEnvelope.h"

namespace VaultCipher {

int versionOf(const Json& version)
{
    // Only an integer equal to kStrong counts, so a string "2" or the float 2.0 both read as
    // kStandard.
    return version.is_number_integer() && version.get<long long>() == kStrong ? kStrong : kStandard;
}

std::optional<Json> open(const VaultEnvelope& envelope, const QByteArray& passwordUtf8)
{
    std::string text;
    if (versionOf(envelope.version) == kStrong) {
        std::optional<std::string> opened =
            VaultCryptoV2::decrypt(envelope.data, passwordUtf8, envelope.salt, kStrong);
        if (!opened)
            return std::nullopt;
        text = std::move(*opened);
    } else {
        // A changed "version" must not turn a version-2 vault into a version-1 "wrong password".
        if (VaultCryptoV2::looksLikeVersion2(envelope.data))
            throw VaultModified(QStringLiteral("version"));
        try {
            text = VaultCrypto::decrypt(envelope.data, passwordUtf8, envelope.salt);
        } catch (const AppError&) {
            envelope.checkCipherFields(); // only a failure, so a good vault is not decoded twice
            return std::nullopt;
        }
    }
    Json document;
    try {
        document = JsonUtil::parse(text);
    } catch (const std::exception&) {
        // Version-2 data that decrypted but does not parse as JSON is reported as a modified
        // vault, never as a wrong password.
        if (versionOf(envelope.version) == kStrong)
            throw VaultModified(QStringLiteral("the vault document is not JSON"));
        return std::nullopt; // the rare wrong key whose padding happened to look right
    }
    // Valid JSON that is not an object, an array for example, counts as damage for either version.
    if (!document.is_object())
        throw VaultFileDamaged(QStringLiteral("the vault document is not a JSON object"));
    return document;
}

std::string decryptText(std::string_view data, std::string_view salt, const Json& version,
                        const QByteArray& passwordUtf8)
{
    if (versionOf(version) == kStandard) {
        if (VaultCryptoV2::looksLikeVersion2(data))
            throw VaultModified(QStringLiteral("version"));
        return VaultCrypto::decrypt(data, passwordUtf8, salt);
    }
    std::optional<std::string> text = VaultCryptoV2::decrypt(data, passwordUtf8, salt, kStrong);
    if (!text)
        throw AppError::plain(QStringLiteral("Incorrect password"));
    return std::move(*text);
}

void seal(VaultEnvelope& envelope, std::string_view text, const QByteArray& passwordUtf8,
          std::optional<VaultCryptoV2::KdfParams> params)
{
    if (versionOf(envelope.version) == kStrong) {
        envelope.version = kStrong;
        envelope.data = VaultCryptoV2::encrypt(text, passwordUtf8, envelope.salt,
                                               params.value_or(VaultCryptoV2::defaultParams()));
    } else {
        // Any other stored version value, a string for example, is written back as kStandard.
        envelope.version = kStandard;
        envelope.data = VaultCrypto::encrypt(text, passwordUtf8, envelope.salt);
    }
}

} // namespace VaultCipher
