/*
 * Supplies the server's cryptographic helpers on top of OpenSSL and libargon2: random bytes, codes
 * and ids, base64 (standard and URL-safe) and hex encodings, SHA-256, HMAC-SHA-256 both one-shot
 * and through a pre-keyed context, constant-time comparison, and Argon2id password hashing. The
 * pieces build on each other: randomId hex-encodes randomBytes, and argon2Hash draws its salt from
 * randomBytes and writes salt and hash in unpadded base64. argon2Verify parses that same string
 * back, recomputes through the shared raw-hash routine and compares in constant time. Argon2's
 * working memory comes from a per-thread buffer that persists between calls. Library failures
 * surface as std::runtime_error, while malformed input to the decoders and the verifier yields
 * false.
 */
#include "Crypto.h"

#include <argon2.h>
#include <charconv>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <vector>

namespace orvelle::server {

// Returns count bytes from OpenSSL's generator inside a std::string. A count of zero skips the
// call and yields an empty string. The count is narrowed to int for RAND_bytes.
std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

namespace {

// Standard alphabet, used for padded or unpadded base64 and for the salt and hash in the Argon2
// encoded form.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// URL-safe variant, identical except that '-' and '_' stand where the standard one has '+' and
// '/'.
const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs each full group of three bytes into a 24-bit value and emits four 6-bit indices. One or
// two trailing bytes give two or three characters, followed by '=' padding only when pad is set.
// Example: "Ma" is 0x4D6100, which gives indices 19, 22 and 4, so "TWE", plus "=" when padded.
std::string encodeWith(std::string_view data, const char* alphabet, bool pad)
{
    std::string out;
    // Reserves the padded length, which also covers the unpadded form: 5 bytes reserve (5+2)/3*4 =
    // 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    // The loop stops once two or fewer bytes remain, so i + 2 < size keeps byte(i + 2) in range
    // and leaves the tail to the branches below.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // With one leftover byte, its 8 bits fill the first index and the top 2 bits of the second.
    if (i + 1 == data.size()) {
        uint32_t v = byte(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

// Strips any number of trailing '=' characters, then accumulates 6 bits per character and emits a
// byte whenever 8 or more bits are held. Leftover bits under 8 are dropped. On a character outside
// the alphabet it returns false, and out may already hold some bytes.
bool decodeWith(std::string_view text, const char* alphabet, std::string& out)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A length of 1 mod 4 carries only 6 bits, too few for a byte. Lengths of 2 and 3 mod 4 yield
    // one and two trailing bytes.
    if (text.size() % 4 == 1)
        return false;
    // The reverse lookup is built on every call. The value -1 marks bytes that are not in the
    // alphabet, including any '=' left inside the text.
    int8_t table[256];
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    out.clear();
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0)
            return false;
        // Older bits shift out of the 32-bit accumulator, and unsigned wrap is defined. At most 13
        // low bits are ever read, because bits is at most 13 before a byte is taken.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

} // namespace

// Output is URL-safe and never padded. The decoder accepts either form.
std::string base64UrlEncode(std::string_view data)
{
    return encodeWith(data, kB64Url, false);
}
bool base64UrlDecode(std::string_view text, std::string& out)
{
    return decodeWith(text, kB64Url, out);
}
std::string base64Encode(std::string_view data, bool pad)
{
    return encodeWith(data, kB64, pad);
}
bool base64Decode(std::string_view text, std::string& out)
{
    return decodeWith(text, kB64, out);
}

// Lower-case hex, high nibble first: byte 0xA7 becomes "a7". The output is exactly twice the input
// length.
std::string hexEncode(std::string_view data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Raw digest via EVP_Digest. len is written by OpenSSL and sizes the returned string.
std::string sha256(std::string_view data)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256Hex(std::string_view data)
{
    return hexEncode(sha256(data));
}

// One-shot HMAC through the HMAC() call. It returns the raw tag, and the key length is narrowed to
// int.
std::string hmacSha256(std::string_view key, std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

// Fetches the HMAC implementation, creates a context and initialises it once with the key and the
// SHA256 digest parameter, so operator() only duplicates that keyed state. On any failure the
// partial context is freed before throwing, because a constructor that throws never reaches the
// destructor.
HmacSha256::HmacSha256(std::string_view key)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    keyed_ = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // Freeing the fetched algorithm here is fine even when the context is null; EVP_MAC_free
    // accepts null.
    EVP_MAC_free(mac); // the context keeps its own reference
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const char*. The size
    // 0 lets OpenSSL measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!keyed_ ||
        EVP_MAC_init(keyed_, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
        EVP_MAC_CTX_free(keyed_);
        throw std::runtime_error("HMAC set-up failed");
    }
}

HmacSha256::~HmacSha256()
{
    EVP_MAC_CTX_free(keyed_);
}

// Updates and finalises a duplicate of the keyed context, so the stored one keeps its initialised
// state and is only read; each call finalises its own copy. The copy is freed on both paths before
// any throw.
std::string HmacSha256::operator()(std::string_view data) const
{
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed_);
    unsigned char md[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    const bool ok =
        ctx && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
        EVP_MAC_final(ctx, md, &len, sizeof md) == 1;
    EVP_MAC_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

// Unequal lengths return at once, so timing can reveal only whether the lengths match.
// Equal-length contents go through CRYPTO_memcmp, whose running time does not depend on where the
// bytes differ.
bool constantTimeEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomDigits6()
{
    // Rejection sampling keeps every code equally likely.
    for (;;) {
        std::string r = randomBytes(4);
        // Big-endian 32-bit value from four random bytes, spanning 0 to 4294967295.
        uint32_t v = (static_cast<uint32_t>(static_cast<unsigned char>(r[0])) << 24) |
                     (static_cast<uint32_t>(static_cast<unsigned char>(r[1])) << 16) |
                     (static_cast<uint32_t>(static_cast<unsigned char>(r[2])) << 8) |
                     static_cast<uint32_t>(static_cast<unsigned char>(r[3]));
        const uint32_t limit = 4294000000u; // largest multiple of 1'000'000 below 2^32
        // Values at or above the limit are drawn again, which happens with probability
        // 967296/2^32, about 0.02%. Example: 4293123456 is kept and gives 123456, and a draw of 42
        // gives "000042" after zero padding.
        if (v >= limit)
            continue;
        std::string s = std::to_string(v % 1000000u);
        return std::string(6 - s.size(), '0') + s;
    }
}

std::string randomId()
{
    return hexEncode(randomBytes(16));
}

// ---- Argon2id ----

namespace {

// Argon2's working memory, kept per thread between hashes; freed when the thread ends. Argon2 wipes it
// before handing it back.
thread_local std::vector<uint8_t> tlsArena;

// Argon2's allocation callback. It hands out the thread's buffer and replaces it only when a
// request exceeds its size, so repeated hashes with the same parameters reuse one block. clear and
// shrink_to_fit release the old block first, so growing never holds both blocks at once or copies
// old contents.
int arenaAllocate(uint8_t** memory, size_t bytes)
{
    if (tlsArena.size() < bytes) {
        tlsArena.clear();
        tlsArena.shrink_to_fit();
        tlsArena.resize(bytes);
    }
    *memory = tlsArena.data();
    return ARGON2_OK;
}

// Does nothing, because the buffer stays owned by tlsArena until the thread ends.
void arenaFree(uint8_t*, size_t) {}

// Raw output length in bytes. argon2Verify rejects stored hashes of any other decoded length.
constexpr uint32_t kHashLen = 32;
// Salt length for new hashes. Verification takes whatever salt length the encoded string holds.
constexpr uint32_t kSaltLen = 16;

// Fills an argon2_context by hand so the allocation callbacks can be set, with lanes and threads
// both taken from parallelism. Returns the 32 raw bytes, or throws with libargon2's message.
std::string computeRaw(std::string_view password, std::string_view salt, const Argon2Params& p)
{
    std::string out(kHashLen, '\0');
    std::string pwd(password); // argon2_ctx takes a mutable pointer
    argon2_context ctx{};
    ctx.out = reinterpret_cast<uint8_t*>(out.data());
    ctx.outlen = kHashLen;
    ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
    ctx.pwdlen = static_cast<uint32_t>(pwd.size());
    // Copied for the same reason as the password: the context field is a non-const pointer.
    std::string saltCopy(salt);
    ctx.salt = reinterpret_cast<uint8_t*>(saltCopy.data());
    ctx.saltlen = static_cast<uint32_t>(saltCopy.size());
    ctx.t_cost = p.iterations;
    ctx.m_cost = p.memoryKiB;
    ctx.lanes = p.parallelism;
    ctx.threads = p.parallelism;
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = arenaAllocate;
    ctx.free_cbk = arenaFree;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = argon2_ctx(&ctx, Argon2_id);
    // The password copy is wiped whether or not hashing succeeded, before any throw.
    OPENSSL_cleanse(pwd.data(), pwd.size());
    if (rc != ARGON2_OK)
        throw std::runtime_error(std::string("argon2: ") + argon2_error_message(rc));
    return out;
}

// Accepts only text that is entirely digits within uint32 range. "65536" passes; "", "12x" and
// "4294967296" fail.
bool parseU32(std::string_view s, uint32_t& out)
{
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

} // namespace

// Uses a fresh 16-byte salt on every call. Salt and hash are written as unpadded standard base64,
// so the salt takes 22 characters and the 32-byte hash 43.
std::string argon2Hash(std::string_view password, const Argon2Params& p)
{
    std::string salt = randomBytes(kSaltLen);
    std::string raw = computeRaw(password, salt, p);
    return "$argon2id$v=19$m=" + std::to_string(p.memoryKiB) + ",t=" + std::to_string(p.iterations) +
           ",p=" + std::to_string(p.parallelism) + "$" + base64Encode(salt, false) + "$" +
           base64Encode(raw, false);
}

// Splits on every '$', so a well-formed string yields six parts with an empty first one. Checks
// variant and version and reads m, t and p in any order; each is required, and a repeat overwrites
// the earlier value. Decodes salt and hash, then rejects parameters Argon2 would refuse before any
// time is spent hashing.
bool argon2Verify(std::string_view password, std::string_view encoded, const Argon2Params& current,
                  bool* needsRehash)
{
    // $argon2id$v=19$m=65536,t=3,p=1$<salt>$<hash>
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Using <= lets a trailing '$' produce a final empty part. For example, "$a$" splits into "",
    // "a" and "".
    while (start <= encoded.size()) {
        std::size_t pos = encoded.find('$', start);
        if (pos == std::string_view::npos)
            pos = encoded.size();
        parts.push_back(encoded.substr(start, pos - start));
        start = pos + 1;
    }
    if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" || parts[2] != "v=19")
        return false;
    Argon2Params p;
    std::string_view params = parts[3];
    // Bit mask of m (1), t (2) and p (4). The value 7 means all three appeared.
    int seen = 0;
    while (!params.empty()) {
        std::size_t comma = params.find(',');
        std::string_view kv = params.substr(0, comma);
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        // Each entry must be one letter, then '=', then at least one character for parseU32 to
        // check.
        if (kv.size() < 3 || kv[1] != '=')
            return false;
        uint32_t v = 0;
        if (!parseU32(kv.substr(2), v))
            return false;
        switch (kv[0]) {
        case 'm':
            p.memoryKiB = v;
            seen |= 1;
            break;
        case 't':
            p.iterations = v;
            seen |= 2;
            break;
        case 'p':
            p.parallelism = v;
            seen |= 4;
            break;
        default:
            return false;
        }
    }
    if (seen != 7)
        return false;
    std::string salt, expected;
    if (!base64Decode(parts[4], salt) || !base64Decode(parts[5], expected) || expected.size() != kHashLen)
        return false;
    // Argon2 needs at least 8 KiB per lane, so p=4 requires m of 32 or more.
    if (p.memoryKiB < 8 * p.parallelism || p.iterations < 1 || p.parallelism < 1)
        return false;
    std::string raw = computeRaw(password, salt, p);
    bool ok = constantTimeEqual(raw, expected);
    // needsRehash is written only when the string parsed, and whether or not the password matched.
    // A null pointer skips it.
    if (needsRehash)
        *needsRehash = p.memoryKiB != current.memoryKiB || p.iterations != current.iterations ||
                       p.parallelism != current.parallelism;
    return ok;
}

} // namespace orvelle::server
