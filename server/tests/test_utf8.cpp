// Texts the server stores for a client (device names, a proxy's location headers) are made valid UTF-8 of a
// bounded size before they reach the database or a JSON reply.
#define BOOST_TEST_MODULE server_utf8
#include "Utf8.h"

#include <boost/test/unit_test.hpp>
#include <nlohmann/json.hpp>
#include <random>

using orvelle::server::validUtf8;

namespace {

// The three-byte UTF-8 encoding of U+FFFD.
const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

std::string repeat(const std::string& piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

} // namespace

// A byte that cannot start or continue a valid sequence becomes one replacement each, so F4 90 80
// 80 gives four. A well-started sequence cut short by the end, ASCII or another lead byte gives a
// single replacement. NUL is replaced too.
BOOST_AUTO_TEST_CASE(ill_formed_sequences_become_replacement_characters)
{
    struct Case
    {
        std::string name, in, out;
    };
    const std::vector<Case> cases = {
        {"ASCII and every sequence length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"NUL", std::string("a\0b", 3), "a" + kReplacement + "b"},
        {"Latin-1 byte", "M\xFCnchen", "M" + kReplacement + "nchen"},
        {"stray continuation bytes", "\x80\xBF", repeat(kReplacement, 2)},
        {"overlong two-byte", "\xC0\xAF", repeat(kReplacement, 2)},
        {"overlong three-byte", "\xE0\x80\xAF", repeat(kReplacement, 3)},
        {"overlong four-byte", "\xF0\x80\x80\xAF", repeat(kReplacement, 4)},
        {"surrogate", "\xED\xA0\x80", repeat(kReplacement, 3)},
        {"past U+10FFFF", "\xF4\x90\x80\x80", repeat(kReplacement, 4)},
        {"bytes that never start a sequence", "\xF5\xFF", repeat(kReplacement, 2)},
        {"truncated at the end: one replacement", "ab\xF0\x9F\x98", "ab" + kReplacement},
        {"truncated before ASCII", std::string("\xE2\x82") + "A", kReplacement + "A"},
        {"truncated before another lead", "\xE2\xE2\x82\xAC", kReplacement + "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        BOOST_TEST(validUtf8(c.in, 256) == c.out, c.name);
}

// Truncation never splits a character. 100 euro signs are 300 bytes, and the largest multiple of 3
// within 256 is 255, so 85 remain. A replacement that would cross the limit is dropped whole:
// "a\xFF" needs 1 + 3 = 4 bytes, so with max 3 only "a" is left.
BOOST_AUTO_TEST_CASE(cut_falls_between_characters)
{
    struct Case
    {
        std::string name, in;
        std::size_t max;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"100 euro signs in 256 bytes", repeat("\xE2\x82\xAC", 100), 256, repeat("\xE2\x82\xAC", 85)},
        {"a character that fits exactly", "ab\xF0\x9F\x98\x80", 6, "ab\xF0\x9F\x98\x80"},
        {"a character one byte too long", "ab\xF0\x9F\x98\x80", 5, "ab"},
        {"a replacement that does not fit", "a\xFF", 3, "a"},
        {"ASCII", std::string(300, 'x'), 256, std::string(256, 'x')},
    };
    for (const auto& c : cases)
        BOOST_TEST(validUtf8(c.in, c.max) == c.out, c.name);
}

BOOST_AUTO_TEST_CASE(any_bytes_give_text_that_json_can_carry)
{
    // A fixed seed makes the 20,000 random inputs the same on every run, so a failure reproduces.
    std::mt19937 rng(17);
    // Limits from 0 to 32 against inputs of up to 40 bytes cut at many positions, including a
    // limit of 0.
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40), limit(0, 32);
    for (int round = 0; round < 20000; ++round) {
        std::string in(length(rng), '\0');
        for (char& c : in)
            c = static_cast<char>(byte(rng));
        const std::size_t max = limit(rng);
        const std::string out = validUtf8(in, max);
        BOOST_TEST_REQUIRE(out.size() <= max);
        BOOST_TEST_REQUIRE(out.find('\0') == std::string::npos);
        // nlohmann::json's dump() throws on invalid UTF-8 by default, so passing shows the output
        // is valid.
        BOOST_REQUIRE_NO_THROW(nlohmann::json(out).dump());
        // Idempotence: text that is already valid and within max must come back unchanged.
        BOOST_TEST_REQUIRE(validUtf8(out, max) == out); // valid text passes unchanged
    }
}
