/*
 * Derives key bytes from a passphrase as bcrypt-pbkdf does. The passphrase is hashed once with
 * SHA-512. For each output block, the salt plus a block counter is hashed and run through
 * bcryptHash, then rehashed for rounds−1 more rounds with every result XORed in. bcryptHash
 * expands a Blowfish from both digests and enciphers a fixed 32-byte text with it. Blocks are
 * interleaved into the key rather than laid end to end.
 */
#include "BcryptPbkdf.h"

#include "BlowfishState.h"

#include <algorithm>
#include <array>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace {

constexpr int kHashWords = 8;
constexpr int kHashBytes = kHashWords * 4;
using Digest = std::array<uint8_t, SHA512_DIGEST_LENGTH>;

class Blowfish
{
public:
    Blowfish() : m_state(kBlowfishInitialState) {}
    ~Blowfish() { OPENSSL_cleanse(&m_state, sizeof m_state); }

    // Sixteen Feistel rounds, two per loop pass, with the halves swapped at the end; both words
    // are enciphered in place.
    void encipher(uint32_t& left, uint32_t& right) const
    {
        uint32_t l = left ^ m_state.p[0];
        uint32_t r = right;
        for (int i = 1; i <= 16; i += 2) {
            r ^= f(l) ^ m_state.p[i];
            l ^= f(r) ^ m_state.p[i + 1];
        }
        left = r ^ m_state.p[17];
        right = l;
    }

    // The "expensive key schedule" step: the key mixed into the P-array, then every P and S entry
    // replaced by the chained encryption, with the salt mixed into each block first (when there is one).
    void expand(const uint8_t* salt, size_t saltLength, const uint8_t* key, size_t keyLength)
    {
        // The key bytes repeat cyclically to fill all 18 P words, so a 64-byte digest covers 72
        // bytes and its first 8 are used twice.
        size_t at = 0;
        for (uint32_t& word : m_state.p)
            word ^= streamWord(key, keyLength, at);
        at = 0;
        uint32_t left = 0, right = 0;
        // Each call enciphers the running block, which carries over from one pair of entries to
        // the next: 9 pairs for P, then 128 pairs per S-box.
        const auto next = [&](uint32_t& a, uint32_t& b) {
            if (salt) {
                left ^= streamWord(salt, saltLength, at);
                right ^= streamWord(salt, saltLength, at);
            }
            encipher(left, right);
            a = left;
            b = right;
        };
        for (int i = 0; i < 18; i += 2)
            next(m_state.p[i], m_state.p[i + 1]);
        for (auto& box : m_state.s) {
            for (int i = 0; i < 256; i += 2)
                next(box[i], box[i + 1]);
        }
    }

    // The next four bytes of `data` as a big-endian word, wrapping round at its end.
    static uint32_t streamWord(const uint8_t* data, size_t length, size_t& at)
    {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | data[at];
            // length must not be zero; `at` persists across calls so successive words continue the
            // same stream.
            at = (at + 1) % length;
        }
        return word;
    }

private:
    uint32_t f(uint32_t x) const
    {
        return ((m_state.s[0][x >> 24] + m_state.s[1][(x >> 16) & 0xff]) ^ m_state.s[2][(x >> 8) & 0xff]) +
               m_state.s[3][x & 0xff];
    }

    BlowfishState m_state;
};

std::array<uint8_t, kHashBytes> bcryptHash(const Digest& passDigest, const Digest& saltDigest)
{
    Blowfish cipher;
    cipher.expand(saltDigest.data(), saltDigest.size(), passDigest.data(), passDigest.size());
    // 64 more expansions, alternating the salt digest and the passphrase digest as keys, with no
    // salt mixing.
    for (int i = 0; i < 64; ++i) {
        cipher.expand(nullptr, 0, saltDigest.data(), saltDigest.size());
        cipher.expand(nullptr, 0, passDigest.data(), passDigest.size());
    }
    static const uint8_t magic[] = "OxychromaticBlowfishSwatDynamite";
    uint32_t words[kHashWords];
    size_t at = 0;
    // The text becomes 8 big-endian words; its terminating NUL is never read because only
    // kHashBytes bytes are streamed.
    for (uint32_t& word : words)
        word = Blowfish::streamWord(magic, kHashBytes, at);
    for (int i = 0; i < 64; ++i) {
        for (int w = 0; w < kHashWords; w += 2)
            cipher.encipher(words[w], words[w + 1]);
    }
    std::array<uint8_t, kHashBytes> out;
    for (int i = 0; i < kHashWords; ++i) {
        // Little-endian, unlike everything else here.
        for (int b = 0; b < 4; ++b)
            out[size_t(4 * i + b)] = uint8_t(words[i] >> (8 * b));
    }
    OPENSSL_cleanse(words, sizeof words);
    return out;
}

Digest sha512(const uint8_t* data, size_t length)
{
    Digest digest;
    SHA512(data, length, digest.data());
    return digest;
}

} // namespace

QByteArray bcryptPbkdf(const QByteArray& passphrase, const QByteArray& salt, uint32_t rounds, int length)
{
    // The upper bound is 32 blocks of 32 bytes, one hash per block.
    if (passphrase.isEmpty() || salt.isEmpty() || rounds == 0 || length <= 0 ||
        length > kHashBytes * kHashBytes)
        return {};
    const size_t keyLength = size_t(length);
    // stride is the number of blocks and perBlock the bytes each contributes: for length 48,
    // stride = 2 and perBlock = 24, so block 1 fills positions 0, 2, …, 46 and block 2 fills 1, 3,
    // …, 47.
    const size_t stride = (keyLength + kHashBytes - 1) / kHashBytes;
    const size_t perBlock = (keyLength + stride - 1) / stride;
    const Digest passDigest =
        sha512(reinterpret_cast<const uint8_t*>(passphrase.constData()), size_t(passphrase.size()));

    QByteArray key(length, '\0');
    QByteArray countedSalt = salt + QByteArray(4, '\0');
    for (uint32_t block = 1; size_t(block - 1) < stride; ++block) {
        // The counter goes big-endian after the salt; block 1 appends 00 00 00 01.
        for (int b = 0; b < 4; ++b)
            countedSalt[salt.size() + b] = char(block >> (24 - 8 * b));
        Digest saltDigest =
            sha512(reinterpret_cast<const uint8_t*>(countedSalt.constData()), size_t(countedSalt.size()));
        auto hash = bcryptHash(passDigest, saltDigest);
        auto out = hash;
        // Later rounds hash the previous hash instead of the salt.
        for (uint32_t round = 1; round < rounds; ++round) {
            saltDigest = sha512(hash.data(), hash.size());
            hash = bcryptHash(passDigest, saltDigest);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] ^= hash[i];
        }
        // Byte i of this block goes to position i * stride + (block - 1).
        for (size_t i = 0; i < perBlock; ++i) {
            const size_t to = i * stride + (block - 1);
            // With length 33 (stride 2, perBlock 17), block 2's seventeenth byte would land at 33
            // and is dropped.
            if (to >= keyLength)
                break;
            key[qsizetype(to)] = char(out[i]);
        }
        OPENSSL_cleanse(out.data(), out.size());
        OPENSSL_cleanse(hash.data(), hash.size());
    }
    return key;
}
