#pragma once

#include "terminal/model/TerminalCell.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The hyperlinks (OSC 8) that cells refer to by id (see TerminalLink). One id per link: the same URI
// opened again, with the same id parameter if any, gets the id it had, so a link printed in pieces
// stays one link.
class Hyperlinks
{
public:
    // The id of the link; 0 when every id is taken.
    uint32_t idFor(std::string_view idParameter, std::string_view uri);
    // The URI of an id; empty for 0 and for ids not given out.
    const std::string& uri(uint32_t id) const;
    bool full() const { return m_free.empty() && m_entries.size() >= TerminalLink::kMaxId; }
    // Forgets the links whose id is not marked in `used` (indexed by id), freeing their ids.
    void keepOnly(const std::vector<bool>& used);

private:
    struct Entry
    {
        std::string key; // the id parameter, a newline and the URI
        std::string uri;
    };
    std::vector<Entry> m_entries; // by id - 1; a freed entry has an empty uri
    std::vector<uint32_t> m_free;
    std::unordered_map<std::string, uint32_t> m_ids;
};
