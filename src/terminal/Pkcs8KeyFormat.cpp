/*
 * Turns the DER body of a PKCS#8 private key, plain or encrypted, into an EvpKey through OpenSSL,
 * and reports failures as AppErrors. The plain paths go through decodeKeyInfo, which rejects
 * trailing bytes, and then keyOf. The encrypted path decodes an X509_SIG first. It then checks the
 * KDF iteration count that iterationCount reads against the caller's limit, and only after that
 * calls PKCS8_decrypt. The unique_ptr aliases free each OpenSSL structure on every return and
 * every throw.
 */
#include "Pkcs8KeyFormat.h"

#include "core/AppError.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <optional>

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw AppError::plain(message);
}

const QString kUndecodable = QStringLiteral("Failed to decode private key");

// Lets std::unique_ptr call an OpenSSL *_free function, which is given as a template argument, so
// the deleter carries no state.
template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using KeyInfo = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using Sig = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using Pbe2 = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2 = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM, PBKDF2PARAM_free>>;
using PbeParam = std::unique_ptr<PBEPARAM, Deleter<PBEPARAM, PBEPARAM_free>>;

// Decodes the whole of `der`; trailing bytes count as damage.
KeyInfo decodeKeyInfo(const QByteArray& der)
{
    const auto* start = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* p = start;
    // d2i advances p past the bytes it consumed, and the end check below uses this to detect
    // trailing bytes: 10 extra bytes after a valid structure leave p 10 short of the end, and the
    // result is dropped.
    KeyInfo info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size())));
    if (info && p != start + der.size())
        info.reset();
    return info;
}

EvpKey keyOf(const PKCS8_PRIV_KEY_INFO* info)
{
    // A null result here is treated by every caller the same way as a decode failure.
    return EvpKey(EVP_PKCS82PKEY(info));
}

// The iteration count of the password-based scheme, where the scheme has one; none when the parameters
// cannot be read (the decryption then fails on its own).
std::optional<long> iterationCount(const X509_SIG* sig)
{
    const X509_ALGOR* scheme = nullptr;
    X509_SIG_get0(sig, &scheme, nullptr);
    const ASN1_OBJECT* oid = nullptr;
    int parameterType = 0;
    const void* parameter = nullptr;
    X509_ALGOR_get0(&oid, &parameterType, &parameter, scheme);
    // Both PBES1 and PBES2 carry their parameters as a SEQUENCE; with any other type the count
    // stays unknown.
    if (parameterType != V_ASN1_SEQUENCE)
        return std::nullopt;
    // A stack ASN1_TYPE wraps the borrowed parameter so that ASN1_TYPE_unpack_sequence can read
    // it; nothing frees it, because the parameter stays owned by sig.
    ASN1_TYPE wrapped;
    wrapped.type = V_ASN1_SEQUENCE;
    wrapped.value.sequence = static_cast<ASN1_STRING*>(const_cast<void*>(parameter));
    if (OBJ_obj2nid(oid) == NID_pbes2) {
        Pbe2 pbes2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), &wrapped)));
        if (!pbes2 || OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2)
            return std::nullopt; // scrypt keeps its own memory limit inside OpenSSL
        Pbkdf2 kdf(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
        if (!kdf)
            return std::nullopt;
        return ASN1_INTEGER_get(kdf->iter);
    }
    // Any scheme other than PBES2 is read as PBES1 parameters, and if they do not parse, no count
    // is returned.
    PbeParam pbes1(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), &wrapped)));
    if (!pbes1)
        return std::nullopt;
    return ASN1_INTEGER_get(pbes1->iter);
}

} // namespace

namespace Pkcs8KeyFormat {

EvpKey read(const QByteArray& der)
{
    const KeyInfo info = decodeKeyInfo(der);
    // A failed decode and a key type OpenSSL cannot build both end in the same message.
    EvpKey key = info ? keyOf(info.get()) : nullptr;
    if (!key)
        fail(kUndecodable);
    return key;
}

QByteArray sshType(const QByteArray& der)
{
    const KeyInfo info = decodeKeyInfo(der);
    const EvpKey key = info ? keyOf(info.get()) : nullptr;
    // Unlike read(), a failure here is no error: the result is simply empty.
    return key ? EvpKeys::sshType(key.get()) : QByteArray();
}

EvpKey readEncrypted(const QByteArray& der, const QByteArray& passphrase, quint32 maxIterations)
{
    const auto* start = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* p = start;
    const Sig sig(d2i_X509_SIG(nullptr, &p, long(der.size())));
    if (!sig || p != start + der.size())
        fail(kUndecodable);
    const std::optional<long> iterations = iterationCount(sig.get());
    // The check runs before PKCS8_decrypt would spend the rounds. A limit of 1000000 rejects a
    // file that asks for 5000000, and a negative count is refused as well. When no count is known,
    // decryption goes ahead.
    if (iterations && (*iterations < 0 || quint64(*iterations) > maxIterations))
        fail(QStringLiteral("Unsupported key file: %1 KDF rounds").arg(*iterations));

    // A wrong passphrase shows as a padding error, or (once in 256 tries) as plaintext that is no key.
    const KeyInfo info(PKCS8_decrypt(sig.get(), passphrase.constData(), int(passphrase.size())));
    EvpKey key = info ? keyOf(info.get()) : nullptr;
    if (!key)
        fail(QStringLiteral("Invalid passphrase"));
    return key;
}

} // namespace Pkcs8KeyFormat
