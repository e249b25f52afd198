// The sync merge on two arbitrary JSON documents (the local one and the cloud copy), split at the first
// NUL byte. Merging must leave an object, and merging the same cloud copy a second time changes nothing.
#include "core/AppError.h"
#include "core/Json.h"
#include "services/VaultMerge.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string_view::npos)
        return 0;
    Json local;
    Json cloud;
    try {
        local = JsonUtil::parse(input.substr(0, split));
        cloud = JsonUtil::parse(input.substr(split + 1));
    } catch (const AppError&) {
        return 0;
    }
    if (!local.is_object())
        return 0;
    VaultMerge::mergeVaults(local, cloud);
    if (!local.is_object())
        std::abort();
    Json again = local;
    VaultMerge::mergeVaults(again, cloud);
    if (again != local)
        std::abort();
    return 0;
}
