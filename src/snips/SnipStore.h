#pragma once

#include "core/Json.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <array>

// What the snips screen, the snip editor and the terminal's snip drawer share: the default snips that
// fill an empty list, the load that adds them, the checks a new snip must pass and the record it is
// stored as, and the input limit of the two text fields.
namespace SnipStore {

// Longest description and command, in UTF-16 code units (the save checks) and in user-perceived
// characters (what the fields accept).
inline constexpr int descriptionMax = 20;
inline constexpr int commandMax = 500;

struct DefaultSnip
{
    const char* description;
    const char* command;
};
// In the order they are added.
inline constexpr std::array<DefaultSnip, 3> defaultSnips{{
    {"Check Memory", "free -h"},
    {"Find Node Process", "ps aux | grep node"},
    {"System Monitor", "htop"},
}};

// {"description", "command", "createdAt": now} and, for snips made in the editor, "updatedAt": the same
// now. The vault service appends the "id".
Json makeRecord(const QString& description, const QString& command, bool withUpdatedAt);

// Adds the default snips one after another, each saved before the next is made.
QCoro::Task<> addDefaultSnips();

// A copy of the vault's snips in vault order; an empty list is first filled with the default snips.
// Loads that overlap wait for a fill already running instead of adding the defaults twice. A failed
// fill is rethrown after the waiting loads have been released.
QCoro::Task<Json> loadSnips();

// The save checks, in order, on the texts as typed (they are trimmed here first). Returns the first
// failing check's message, or an empty text when the snip may be stored.
QString check(const QString& description, const QString& command);

// User-perceived characters (grapheme clusters): a combined emoji counts as one.
int graphemeCount(const QString& text);
// The first `max` user-perceived characters of the text.
QString firstGraphemes(const QString& text, int max);
// What a field holding `oldText` shows after an edit that would make it `newText`: the edit when the
// result stays within `max` user-perceived characters; otherwise the edit is refused when the field
// was already full, and cut to `max` characters when it was not (a paste into a part-filled field).
QString limitInput(const QString& oldText, const QString& newText, int max);

// The counter beside a field label: UTF-16 code units of the untrimmed text, "/", the limit.
QString counterText(const QString& text, int max);

// Records as QVariantMaps for the views.
QVariantList toVariantList(const Json& snips);

} // namespace SnipStore
