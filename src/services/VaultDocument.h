#pragma once

#include "core/Json.h"

#include <string_view>

// Builders and naming rules of the decrypted vault document.
namespace VaultDocument {

// The three record kinds; snips keep their records in "savedSnips" but their tombstones in "snips".
enum class RecordKind
{
    Host,
    Key,
    Snip
};

std::string_view recordArray(RecordKind kind);
std::string_view tombstoneArray(RecordKind kind);

// {"hosts": [], "savedSnips": [], "sshKeys": [], "deletedIds": {...}, "settings": {...}, "createdAt": now}
Json newVaultDocument();

// {"sshKeys": [], "hosts": [], "snips": []}
Json emptyTombstones();

// A new record id: the current time in ms as decimal text, moved on to the next free integer when that
// text is already used by a record or a tombstone of the kind in `document`.
std::string newRecordId(const Json& document, RecordKind kind);

} // namespace VaultDocument
