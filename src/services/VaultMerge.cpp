#include "VaultMerge.h"

#include "services/VaultDocument.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace VaultMerge {

namespace {

// Ids are compared as JSON values: a text id is its text, anything else (a number, null for a record
// without an id) its compact JSON behind a marker byte that no text id starts with.
std::string idKey(const Json& id)
{
    if (id.is_string())
        return id.get<std::string>();
    return '\x01' + JsonUtil::compact(id);
}

std::string recordKey(const Json& record)
{
    if (record.is_object()) {
        const auto it = record.find("id");
        if (it != record.end())
            return idKey(*it);
    }
    return idKey(Json());
}

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* tombstonesOf(const Json& document)
{
    const Json* tombstones = member(document, "deletedIds");
    return tombstones && tombstones->is_object() ? tombstones : nullptr;
}

const Json* listOf(const Json* object, const char* key)
{
    if (!object)
        return nullptr;
    const Json* list = member(*object, key);
    return list && list->is_array() ? list : nullptr;
}

struct Kind
{
    const char* records;
    const char* tombstones;
};

constexpr Kind kKinds[] = {{"sshKeys", "sshKeys"}, {"hosts", "hosts"}, {"savedSnips", "snips"}};

Json mergeRecords(Json localList, const Json* cloudList, const std::unordered_set<std::string>& deleted)
{
    // L's side: its records are moved, not copied; the list is replaced by the result anyway.
    std::vector<Json> merged;
    std::vector<std::string> mergedKeys;
    std::unordered_map<std::string, size_t> localIndex;
    if (localList.is_array()) {
        merged.reserve(localList.size());
        mergedKeys.reserve(localList.size());
        localIndex.reserve(localList.size());
        for (Json& record : localList) {
            std::string key = recordKey(record);
            if (deleted.count(key))
                continue;
            const auto [it, inserted] = localIndex.try_emplace(key, merged.size());
            if (inserted) {
                merged.push_back(std::move(record));
                mergedKeys.push_back(std::move(key));
            } else {
                merged[it->second] = std::move(record);
            }
        }
    }

    // C's side: the last record of each id, and the order in which the ids first appear.
    std::unordered_map<std::string, const Json*> cloudRecords;
    std::vector<std::string> cloudOrder;
    if (cloudList) {
        cloudRecords.reserve(cloudList->size());
        for (const Json& record : *cloudList) {
            std::string key = recordKey(record);
            if (deleted.count(key))
                continue;
            const auto [it, inserted] = cloudRecords.try_emplace(key, &record);
            if (inserted)
                cloudOrder.push_back(std::move(key));
            else
                it->second = &record;
        }
    }

    for (size_t i = 0; i < merged.size(); ++i) {
        const auto cloud = cloudRecords.find(mergedKeys[i]);
        if (cloud != cloudRecords.end() &&
            JsonUtil::recordVersion(merged[i]) < JsonUtil::recordVersion(*cloud->second))
            merged[i] = *cloud->second;
    }

    Json result = Json::array();
    auto& out = result.get_ref<Json::array_t&>();
    out.reserve(merged.size() + cloudOrder.size());
    for (Json& record : merged)
        out.push_back(std::move(record));
    for (const std::string& key : cloudOrder) {
        if (!localIndex.count(key))
            out.push_back(*cloudRecords[key]);
    }
    return result;
}

} // namespace

Json mergeDeletedIds(const Json* a, const Json* b)
{
    Json result = Json::array();
    std::unordered_set<std::string> seen;
    for (const Json* list : {a, b}) {
        if (!list || !list->is_array())
            continue;
        for (const Json& id : *list) {
            if (seen.insert(idKey(id)).second)
                result.push_back(id);
        }
    }
    return result;
}

void mergeVaults(Json& local, const Json& cloud)
{
    if (!local.is_object())
        local = Json::object();
    if (!tombstonesOf(local))
        local["deletedIds"] = VaultDocument::emptyTombstones();
    const Json* localTombstones = tombstonesOf(local);
    const Json* cloudTombstones = tombstonesOf(cloud);

    Json deletedIds = Json::object();
    for (const Kind& kind : kKinds) {
        deletedIds[kind.tombstones] = mergeDeletedIds(listOf(localTombstones, kind.tombstones),
                                                      listOf(cloudTombstones, kind.tombstones));
    }

    for (const Kind& kind : kKinds) {
        std::unordered_set<std::string> deleted;
        const Json& ids = deletedIds[kind.tombstones];
        deleted.reserve(ids.size());
        for (const Json& id : ids)
            deleted.insert(idKey(id));

        Json localList;
        const auto it = local.find(kind.records);
        if (it != local.end())
            localList = std::move(*it);
        local[kind.records] = mergeRecords(std::move(localList), listOf(&cloud, kind.records), deleted);
    }

    local["deletedIds"] = std::move(deletedIds);
}

} // namespace VaultMerge
