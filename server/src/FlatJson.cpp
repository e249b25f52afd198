#include "FlatJson.h"

#include <cstdint>
#include <cstring>

namespace orvelle::server {

namespace {

class Reader
{
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool take(char c)
    {
        skipSpace();
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    bool atEnd()
    {
        skipSpace();
        return p_ == end_;
    }

    char peek()
    {
        skipSpace();
        return p_ == end_ ? '\0' : *p_;
    }

    // A string of printable ASCII without escapes; the opening quote is already taken.
    std::optional<std::string_view> plainString()
    {
        const char* start = p_;
        const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
        if (!quote)
            return std::nullopt;
        const char* close = static_cast<const char*>(quote);
        if (!isPlainJsonText(std::string_view(start, static_cast<std::size_t>(close - start))))
            return std::nullopt;
        p_ = close + 1;
        return std::string_view(start, static_cast<std::size_t>(close - start));
    }

    // A non-negative integer without leading zeros and short enough that it cannot overflow.
    std::optional<std::uint64_t> smallUnsigned()
    {
        const char* start = p_;
        std::uint64_t value = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            value = value * 10 + static_cast<unsigned>(*p_++ - '0');
        const std::size_t digits = static_cast<std::size_t>(p_ - start);
        if (digits == 0 || digits > 18 || (digits > 1 && *start == '0'))
            return std::nullopt;
        // A fraction or exponent makes it another kind of number.
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            return std::nullopt;
        return value;
    }

private:
    const char* p_;
    const char* end_;
};

} // namespace

bool isPlainJsonText(std::string_view text)
{
    // Fixed blocks without an early exit per byte, so the compiler vectorizes the scan: texts here are vaults
    // of tens of kilobytes.
    constexpr std::size_t kBlock = 64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // (Byte-wide flags: wider ones make the vector code widen every lane.)
    using Flag = unsigned char;
    const auto special = [](unsigned char c) {
        return Flag(Flag(c < 0x20) | Flag(c >= 0x7F) | Flag(c == '"') | Flag(c == '\\'));
    };
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        Flag found = 0;
        for (std::size_t j = 0; j < kBlock; ++j)
            found |= special(bytes[i + j]);
        if (found)
            return false;
    }
    Flag found = 0;
    for (; i < size; ++i)
        found |= special(bytes[i]);
    return found == 0;
}

std::optional<FlatMembers> readFlatObject(std::string_view text)
{
    Reader in(text);
    if (!in.take('{'))
        return std::nullopt;
    FlatMembers members;
    if (in.take('}'))
        return in.atEnd() ? std::optional(std::move(members)) : std::nullopt;
    for (;;) {
        if (!in.take('"'))
            return std::nullopt;
        const auto key = in.plainString();
        if (!key || !in.take(':'))
            return std::nullopt;
        if (in.take('"')) {
            const auto value = in.plainString();
            if (!value)
                return std::nullopt;
            members.emplace_back(*key, *value);
        } else if (const char c = in.peek(); c >= '0' && c <= '9') {
            const auto value = in.smallUnsigned();
            if (!value)
                return std::nullopt;
            members.emplace_back(*key, *value);
        } else {
            return std::nullopt;
        }
        if (in.take(','))
            continue;
        if (!in.take('}'))
            return std::nullopt;
        return in.atEnd() ? std::optional(std::move(members)) : std::nullopt;
    }
}

const FlatValue* findMember(const FlatMembers& members, std::string_view key)
{
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

std::optional<nlohmann::ordered_json> parseFlatObject(std::string_view text)
{
    auto members = readFlatObject(text);
    if (!members)
        return std::nullopt;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : *members) {
        // Assignment keeps the last of repeated keys, in the place of the first, as the general parser does.
        auto& slot = object[std::string(key)];
        if (const auto* text = std::get_if<std::string_view>(&value))
            slot = std::string(*text);
        else
            slot = std::get<std::uint64_t>(value);
    }
    return object;
}

} // namespace orvelle::server
