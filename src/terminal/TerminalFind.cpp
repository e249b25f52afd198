/*
 * Keeps the find bar's matches for one terminal view. Setters and the view's signals schedule a
 * search on a single-shot timer. search() scans the model in blocks of rows, reusing earlier
 * matches in lines above the screen, and publish() hands the shared match list and the current
 * index to the view. m_settled and m_settledLine record how far earlier results stay valid; a new
 * view, a resize, or a change of text, case or activity discards them. next() and previous() run
 * any pending search first, then step the current index round the list.
 */
#include "TerminalFind.h"

#include "terminal/TerminalSearch.h"
#include "terminal/TerminalView.h"

#include <QTimer>
#include <algorithm>

TerminalFind::TerminalFind(QObject* parent)
    : QObject(parent), m_timer(new QTimer(this)),
      m_matches(std::make_shared<std::vector<TerminalTextRange>>())
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TerminalFind::search);
}

TerminalFind::~TerminalFind()
{
    // Clears the view's matches so it keeps no results from this finder.
    if (m_view)
        m_view->setFindMatches(nullptr, -1);
}

void TerminalFind::setView(TerminalView* view)
{
    if (m_view == view)
        return;
    if (m_view) {
        m_view->setFindMatches(nullptr, -1);
        disconnect(m_view, nullptr, this, nullptr);
    }
    m_view = view;
    if (m_view) {
        // restart is false, so steady output triggers a search at most once per contentDelayMs
        // instead of postponing it forever.
        connect(m_view, &TerminalView::contentChanged, this, [this] { schedule(contentDelayMs, false); });
        // A resize re-wraps the lines and numbers them anew.
        connect(m_view, &TerminalView::gridSizeChanged, this, [this] {
            m_settled = false;
            schedule(contentDelayMs, false);
        });
    }
    m_settled = false;
    Q_EMIT viewChanged();
    schedule(0, true);
}

void TerminalFind::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    m_settled = false;
    // Activating scrolls to a match; deactivating leaves the view where it is.
    m_reveal = active;
    Q_EMIT activeChanged();
    schedule(0, true);
}

void TerminalFind::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    m_settled = false;
    m_reveal = true;
    Q_EMIT textChanged();
    // Restarting the timer means typing postpones the search until a pause of textDelayMs.
    schedule(textDelayMs, true);
}

void TerminalFind::setCaseSensitive(bool on)
{
    if (m_caseSensitive == on)
        return;
    m_caseSensitive = on;
    m_settled = false;
    m_reveal = true;
    Q_EMIT caseSensitiveChanged();
    schedule(textDelayMs, true);
}

QString TerminalFind::countText() const
{
    if (m_text.isEmpty())
        return QString();
    if (m_matches->empty())
        return tr("No matches");
    return tr("%1 of %2").arg(m_current + 1).arg(m_matches->size());
}

void TerminalFind::schedule(int delayMs, bool restart)
{
    // Inactive with nothing shown means there is nothing to find or to clear, so any pending
    // search is dropped.
    if (!m_active && m_matches->empty() && m_current < 0) {
        m_timer->stop();
        return;
    }
    if (restart || !m_timer->isActive())
        m_timer->start(delayMs);
}

void TerminalFind::refresh()
{
    m_timer->stop();
    search();
}

void TerminalFind::search()
{
    const TerminalModelHandle* handle = m_view ? m_view->terminal() : nullptr;
    // The empty list is still published, so the view drops its highlights.
    if (!m_active || m_text.isEmpty() || !handle) {
        m_matches->clear();
        m_current = -1;
        m_settled = false;
        publish();
        return;
    }
    TerminalModel& model = *handle->model();
    std::vector<TerminalTextRange>& matches = *m_matches;
    const bool hadCurrent = m_current >= 0;
    // The current match is copied now, because the erase below may remove it from the vector.
    const TerminalTextRange current = hadCurrent ? matches[size_t(m_current)] : TerminalTextRange{};
    const Qt::CaseSensitivity sensitivity = m_caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;

    int64_t line = 0;
    {
        auto reader = model.read();
        const int64_t oldest = reader.lineNumber(-reader.scrollbackLines());
        line = oldest;
        if (m_settled) {
            // Kept: the matches in lines still there, before the lines that may have changed.
            std::erase_if(matches, [&](const TerminalTextRange& m) {
                // This drops matches whose lines left the scrollback, and those at or after the
                // settled line, which are found again by the rescan.
                return m.startLine < oldest || m.startLine >= m_settledLine;
            });
            line = std::max(oldest, m_settledLine);
        } else {
            matches.clear();
        }
        // Everything before the logical line that reaches the screen stays as it is.
        m_settledLine = reader.lineNumber(TerminalLogicalLine::firstRow(reader, 0));
    }
    // A fresh reader is taken for each block of rowsPerStep rows. The scan resumes by line number,
    // not row, because rows can shift between blocks.
    for (;;) {
        auto reader = model.read();
        const int row = reader.rowOfLineNumber(line);
        const int end =
            TerminalSearch::searchRows(reader, m_text, sensitivity, row, row + rowsPerStep, matches);
        // searchRows returns the row where it stopped; reaching the last row ends the scan.
        if (end >= reader.rows())
            break;
        line = reader.lineNumber(end);
    }
    const bool renumbered = !m_settled;
    m_settled = true;

    if (matches.empty()) {
        m_current = -1;
    } else if (m_reveal || !hadCurrent) {
        // A new search starts from the newest match shown, else the newest of all.
        int64_t bottom = 0;
        {
            auto reader = model.read();
            // This is the bottom line on screen. For example, with 24 rows and a scroll offset of
            // 10, it is row 13.
            bottom = reader.lineNumber(reader.rows() - 1 -
                                       std::min(m_view->scrollOffset(), reader.scrollbackLines()));
        }
        const auto after =
            std::upper_bound(matches.begin(), matches.end(), bottom,
                             [](int64_t line, const TerminalTextRange& m) { return line < m.startLine; });
        m_current = int(after == matches.begin() ? matches.size() - 1 : after - matches.begin() - 1);
    } else if (!renumbered) {
        // The current match stays, or the one now in its place.
        const auto at = std::lower_bound(matches.begin(), matches.end(), current,
                                         [](const TerminalTextRange& m, const TerminalTextRange& c) {
                                             return std::pair(m.startLine, m.startColumn) <
                                                    std::pair(c.startLine, c.startColumn);
                                         });
        // The current match, or the first match after its position, is kept; if every match comes
        // before it, the last match is taken.
        m_current = int(std::min<size_t>(size_t(at - matches.begin()), matches.size() - 1));
    } else {
        // Re-wrapped lines hold the same text: the same match is the same in order.
        m_current = std::min(m_current, int(matches.size()) - 1);
    }
    const bool reveal = m_reveal;
    // m_reveal is cleared before publishing, so later refreshes from output never scroll the view.
    m_reveal = false;
    publish();
    if (reveal && m_current >= 0)
        m_view->revealLine(matches[size_t(m_current)].startLine);
}

void TerminalFind::next()
{
    move(1);
}

void TerminalFind::previous()
{
    move(-1);
}

void TerminalFind::move(int step)
{
    // A pending search runs first, so the step uses matches that are up to date.
    if (m_timer->isActive())
        refresh();
    if (m_matches->empty())
        return;
    const int size = int(m_matches->size());
    // With no current match, next goes to 0 and previous to size-1. For example, with size 4 and
    // current 3, a step of 1 gives (3+1+4)%4 = 0.
    m_current = ((m_current < 0 ? (step > 0 ? -1 : 0) : m_current) + step + size) % size;
    publish();
    if (m_view)
        m_view->revealLine((*m_matches)[size_t(m_current)].startLine);
}

void TerminalFind::publish()
{
    if (m_view)
        m_view->setFindMatches(m_active ? m_matches : nullptr, m_current);
    Q_EMIT resultsChanged();
}
