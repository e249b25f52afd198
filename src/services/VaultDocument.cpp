/*
 * Builds the empty decrypted vault document and hands out record ids for it. recordArray and
 * tombstoneArray map each record kind to its array names, and newRecordId uses both to gather
 * every id a kind has already used before it picks a new one.
 */
#include "VaultDocument.h"

#include "core/Clock.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

namespace VaultDocument {

std::string_view recordArray(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Host:
        return "hosts";
    case RecordKind::Key:
        return "sshKeys";
    case RecordKind::Snip:
        return "savedSnips";
    }
    // An empty view for a value outside the three enumerators.
    return {};
}

std::string_view tombstoneArray(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Host:
        return "hosts";
    case RecordKind::Key:
        return "sshKeys";
    case RecordKind::Snip:
        return "snips";
    }
    return {};
}

Json emptyTombstones()
{
    Json tombstones = Json::object();
    tombstones["sshKeys"] = Json::array();
    tombstones["hosts"] = Json::array();
    tombstones["snips"] = Json::array();
    return tombstones;
}

Json newVaultDocument()
{
    Json settings = Json::object();
    settings["defaultTerminalTheme"] = "dark";
    settings["autoConnectTimeout"] = 30;

    Json document = Json::object();
    document["hosts"] = Json::array();
    document["savedSnips"] = Json::array();
    document["sshKeys"] = Json::array();
    document["deletedIds"] = emptyTombstones();
    document["settings"] = std::move(settings);
    document["createdAt"] = Clock::nowMs();
    return document;
}

// Records add their "id" only when they are objects holding one; tombstones add their elements
// directly. In both, non-string ids are skipped and a missing or non-array list adds nothing. If
// the clock reads 1000 and "1000" and "1001" are taken, the loop returns "1002".
std::string newRecordId(const Json& document, RecordKind kind)
{
    std::unordered_set<std::string> taken;
    const auto collect = [&](const Json* array, bool records) {
        if (!array || !array->is_array())
            return;
        for (const auto& item : *array) {
            const Json* id = &item;
            if (records) {
                if (!item.is_object() || !item.contains("id"))
                    continue;
                id = &item["id"];
            }
            if (id->is_string())
                taken.insert(id->get<std::string>());
        }
    };
    // Null for a non-object or an absent key, so a document of any shape is read without throwing.
    const auto member = [](const Json& object, std::string_view key) -> const Json* {
        if (!object.is_object())
            return nullptr;
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };

    collect(member(document, recordArray(kind)), true);
    if (const Json* tombstones = member(document, "deletedIds"))
        collect(member(*tombstones, tombstoneArray(kind)), false);

    qint64 candidate = Clock::nowMs();
    while (taken.contains(std::to_string(candidate)))
        ++candidate;
    return std::to_string(candidate);
}

} // namespace VaultDocument
