// Hyperlinks: the table of links, and OSC 8 applied to the pen.
#include "terminal/model/Hyperlinks.h"

#include "terminal/model/TerminalModelImpl.h"

uint32_t Hyperlinks::idFor(std::string_view idParameter, std::string_view uri)
{
    std::string key;
    key.reserve(idParameter.size() + 1 + uri.size());
    key.append(idParameter).append(1, '\n').append(uri);
    if (const auto found = m_ids.find(key); found != m_ids.end())
        return found->second;
    uint32_t id = 0;
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
    } else if (m_entries.size() < TerminalLink::kMaxId) {
        m_entries.emplace_back();
        id = uint32_t(m_entries.size());
    } else {
        return 0;
    }
    m_entries[id - 1] = Entry{key, std::string(uri)};
    m_ids.emplace(std::move(key), id);
    return id;
}

const std::string& Hyperlinks::uri(uint32_t id) const
{
    static const std::string none;
    return id >= 1 && id <= m_entries.size() ? m_entries[id - 1].uri : none;
}

void Hyperlinks::keepOnly(const std::vector<bool>& used)
{
    for (uint32_t id = 1; id <= m_entries.size(); ++id) {
        Entry& entry = m_entries[id - 1];
        if (entry.uri.empty() || (id < used.size() && used[id]))
            continue;
        m_ids.erase(entry.key);
        entry = Entry{};
        m_free.push_back(id);
    }
}

// OSC 8 ; params ; URI: the text that follows links to URI, until an OSC 8 with an empty URI. The params
// are key=value pairs separated by ':'; "id" ties the pieces of one link together.
void TerminalModel::Impl::openLink(std::string_view payload)
{
    uint32_t link = 0;
    const size_t split = payload.find(';');
    if (split != std::string_view::npos && split + 1 < payload.size()) {
        const std::string_view params = payload.substr(0, split);
        std::string_view idParameter;
        for (size_t at = 0; at <= params.size();) {
            const size_t end = std::min(params.find(':', at), params.size());
            if (params.substr(at, 3) == "id=")
                idParameter = params.substr(at + 3, end - at - 3);
            at = end + 1;
        }
        if (links.full()) {
            // Every id is taken: the ones no cell refers to any more are freed.
            std::vector<bool> used(TerminalLink::kMaxId + 1);
            for (const LineRing* ring : {&primary, &alt}) {
                for (size_t i = 0; i < ring->size(); ++i) {
                    const TerminalLine& line = ring->at(i);
                    for (int col = 0; col < line.width(); ++col)
                        used[line.cell(col).link()] = true;
                }
            }
            links.keepOnly(used);
        }
        link = links.idFor(idParameter, payload.substr(split + 1));
    }
    TerminalLink::set(pen.fg, pen.bg, link);
}
