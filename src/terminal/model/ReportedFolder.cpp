// The shell's current folder, as OSC 7 reports it: "file://host/path", percent-encoded.
#include "terminal/model/TerminalModelImpl.h"

#include <cctype>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%2F" and the like as the bytes they stand for; a '%' not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low >= 0) {
            decoded.push_back(char(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

// Only file: URLs with an absolute path count; anything else (another scheme, no path) leaves the folder
// as it was.
void TerminalModel::Impl::reportFolder(std::string_view url)
{
    constexpr std::string_view scheme = "file://";
    if (!startsWithNoCase(url, scheme))
        return;
    url.remove_prefix(scheme.size());
    const size_t slash = url.find('/');
    if (slash == std::string_view::npos)
        return;
    folder = TerminalFolder{percentDecoded(url.substr(0, slash)), percentDecoded(url.substr(slash))};
}
