#pragma once

#include "core/Json.h"

// The record-by-record merge of two vault documents, used by the sync to bring the cloud copy into the
// local document.
namespace VaultMerge {

// Ordered set union of two tombstone id lists: A's ids in order without repeats (first occurrence
// kept), then B's ids not yet present, in B's order. A list that is absent or not an array counts as
// empty.
Json mergeDeletedIds(const Json* a, const Json* b);

// Merges the cloud document C into the local document L in place:
//  - the tombstones of both sides are united and written to L's "deletedIds" ("sshKeys", "hosts",
//    "snips", in that order);
//  - for "sshKeys", "hosts" and "savedSnips" (whose tombstones live under "snips"), every record whose
//    id has a tombstone is dropped; the rest is L's ids in L's order followed by the ids only C has,
//    in C's order; for an id on both sides C's record is taken only when its version ("updatedAt",
//    else "createdAt", else 0) is strictly newer than L's;
//  - a side holding one id twice keeps the later record at the earlier one's position.
// Nothing else of L changes, nothing else of C is read. L must be a JSON object; C that is not an
// object counts as an empty document.
void mergeVaults(Json& local, const Json& cloud);
// The same for a cloud document the caller no longer needs: the records taken from it are moved out
// instead of copied, and what is left of it is unspecified (valid JSON, records possibly null).
void mergeVaults(Json& local, Json&& cloud);

} // namespace VaultMerge
