#pragma once

// Pages and sheets slide in: a click aimed at an item while it moves lands where the item stood a frame
// ago. An item counts as standing still once two looks in a row find it at the same place; the looks
// are taken far enough apart for a moving item to have moved (a frame or more). Used by the view
// tests' window harness and by the end-to-end driver, each with its own way of looking.

#include <QRectF>
#include <optional>

namespace TestSupport {

class StillnessWatch
{
public:
    // One look: where the item stands, or nothing while it is not there to act on. True when it stands
    // where the previous look found it.
    bool look(const std::optional<QRectF>& where)
    {
        if (!where) {
            m_previous.reset();
            return false;
        }
        const bool still = m_previous == where;
        m_previous = where;
        return still;
    }

private:
    std::optional<QRectF> m_previous;
};

} // namespace TestSupport
