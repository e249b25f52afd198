#include "VaultMerge.h"

#include "services/VaultDocument.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace VaultMerge {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// Ids are compared as JSON values: a text id is its text, anything else (a number, null for a record
// without an id) its compact JSON behind a marker byte that no text id starts with.
//
// The keys are views: into the id text of a record or tombstone list that outlives the merge step, or
// into the texts this table keeps for ids that are not text. The table is sized once for everything
// it will hold, so slots never move.
class IdTable
{
public:
    struct Slot
    {
        std::string_view key;
        size_t hash = 0;
        bool used = false;
        bool deleted = false;        // a tombstone names the id (or, for tombstone lists, the id was seen)
        uint32_t local = kNone;      // position of the id's record in the merged list
        const Json* cloud = nullptr; // the cloud side's last record with the id
        bool cloudListed = false;    // the id is already in the cloud order
    };

    explicit IdTable(size_t expected)
    {
        size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        m_slots.resize(capacity);
        m_mask = capacity - 1;
    }

    std::string_view keyOf(const Json& id)
    {
        if (id.is_string())
            return id.get_ref<const std::string&>();
        return m_owned.emplace_back('\x01' + JsonUtil::compact(id));
    }

    std::string_view recordKey(const Json& record)
    {
        if (record.is_object()) {
            const auto it = record.find("id");
            if (it != record.end())
                return keyOf(*it);
        }
        static const std::string noId = '\x01' + JsonUtil::compact(Json());
        return noId;
    }

    // The slot of `key`, claimed for it if the key is new.
    Slot& slot(std::string_view key)
    {
        const size_t hash = std::hash<std::string_view>{}(key);
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot& candidate = m_slots[i];
            if (!candidate.used) {
                candidate.used = true;
                candidate.key = key;
                candidate.hash = hash;
                return candidate;
            }
            if (candidate.hash == hash && candidate.key == key)
                return candidate;
        }
    }

private:
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    std::deque<std::string> m_owned;
};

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

// `takeCloud`: the cloud records may be moved out (the caller gave the document up); else they are copied.
Json mergeRecords(Json localList, const Json* cloudList, const Json& deletedIds, bool takeCloud)
{
    const size_t localSize = localList.is_array() ? localList.size() : 0;
    const size_t cloudSize = cloudList ? cloudList->size() : 0;
    IdTable table(localSize + cloudSize + deletedIds.size());
    for (const Json& id : deletedIds)
        table.slot(table.keyOf(id)).deleted = true;

    // L's side, moved: each id once, at its first position, holding its last record.
    std::vector<Json> merged;
    std::vector<IdTable::Slot*> mergedSlots;
    if (localList.is_array()) {
        merged.reserve(localSize);
        mergedSlots.reserve(localSize);
        for (Json& record : localList) {
            IdTable::Slot& slot = table.slot(table.recordKey(record));
            if (slot.deleted)
                continue;
            if (slot.local == kNone) {
                slot.local = uint32_t(merged.size());
                merged.push_back(std::move(record));
                mergedSlots.push_back(&slot);
            } else {
                // The record the key pointed into goes now: point at the one that replaces it.
                Json& kept = merged[slot.local];
                kept = std::move(record);
                slot.key = table.recordKey(kept);
            }
        }
    }

    // C's side: the last record of each id, and the order in which the ids first appear. From here on
    // every shared id's key points into a cloud record, which stays where it is.
    std::vector<IdTable::Slot*> cloudOrder;
    if (cloudList) {
        cloudOrder.reserve(cloudSize);
        for (const Json& record : *cloudList) {
            const std::string_view key = table.recordKey(record);
            IdTable::Slot& slot = table.slot(key);
            if (slot.deleted)
                continue;
            slot.cloud = &record;
            slot.key = key;
            if (!slot.cloudListed) {
                slot.cloudListed = true;
                cloudOrder.push_back(&slot);
            }
        }
    }

    const auto cloudRecord = [takeCloud](const Json* record) -> Json {
        // With takeCloud the document is the caller's non-const one, handed over to be consumed.
        return takeCloud ? Json(std::move(*const_cast<Json*>(record))) : Json(*record);
    };

    for (size_t i = 0; i < merged.size(); ++i) {
        const IdTable::Slot& slot = *mergedSlots[i];
        if (slot.cloud && JsonUtil::recordVersion(merged[i]) < JsonUtil::recordVersion(*slot.cloud))
            merged[i] = cloudRecord(slot.cloud);
    }

    Json result = Json::array();
    auto& out = result.get_ref<Json::array_t&>();
    out.reserve(merged.size() + cloudOrder.size());
    for (Json& record : merged)
        out.push_back(std::move(record));
    for (const IdTable::Slot* slot : cloudOrder) {
        if (slot->local == kNone)
            out.push_back(cloudRecord(slot->cloud));
    }
    return result;
}

void merge(Json& local, const Json& cloud, bool takeCloud)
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
        Json localList;
        const auto it = local.find(kind.records);
        if (it != local.end())
            localList = std::move(*it);
        local[kind.records] = mergeRecords(std::move(localList), listOf(&cloud, kind.records),
                                           deletedIds[kind.tombstones], takeCloud);
    }

    local["deletedIds"] = std::move(deletedIds);
}

} // namespace

Json mergeDeletedIds(const Json* a, const Json* b)
{
    const size_t sizeA = a && a->is_array() ? a->size() : 0;
    const size_t sizeB = b && b->is_array() ? b->size() : 0;
    Json result = Json::array();
    auto& out = result.get_ref<Json::array_t&>();
    out.reserve(sizeA + sizeB);
    IdTable seen(sizeA + sizeB);
    for (const Json* list : {a, b}) {
        if (!list || !list->is_array())
            continue;
        for (const Json& id : *list) {
            IdTable::Slot& slot = seen.slot(seen.keyOf(id));
            if (!slot.deleted) {
                slot.deleted = true;
                out.push_back(id);
            }
        }
    }
    return result;
}

void mergeVaults(Json& local, const Json& cloud)
{
    merge(local, cloud, false);
}

void mergeVaults(Json& local, Json&& cloud)
{
    merge(local, cloud, true);
}

} // namespace VaultMerge
