// Drawn over the terminal's text: search matches in the theme's search colours (the current one stronger,
// its text in the match foreground) and an underline under the link the mouse is on.

#include "TerminalViewOverlay.h"

#include "TerminalView.h"
#include "terminal/model/TerminalTheme.h"

#include <QPainter>
#include <algorithm>

TerminalViewOverlay::TerminalViewOverlay(TerminalView* view) : QQuickPaintedItem(view), m_view(view)
{
    // The overlay takes no mouse buttons or hover events, so they reach the view underneath. Its z
    // of 1 puts it above the view's own painting.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setVisible(false);
    setZ(1);
    // The overlay follows the view's size, and the direct call gives it the current size now.
    auto fill = [this] { setSize(m_view->size()); };
    connect(view, &QQuickItem::widthChanged, this, fill);
    connect(view, &QQuickItem::heightChanged, this, fill);
    fill();
}

void TerminalViewOverlay::paint(QPainter* painter)
{
    // Painting is delegated because the matches, the hovered link and the cell metrics are the
    // view's state.
    m_view->paintOverlay(painter);
}

void TerminalView::paintOverlay(QPainter* painter)
{
    if (!m_model)
        return;
    const TerminalTheme& theme = TerminalTheme::standard();
    auto reader = m_model->read();
    // The offset is clamped to the scrollback that exists, so row -offset is always a kept row.
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    const int64_t topLine = reader.lineNumber(-offset);
    const int64_t bottomLine = topLine + m_rows - 1;

    // Calls fn(viewRow, firstColumn, lastColumn) for each row of the range that is shown.
    const auto forEachRow = [&](const TerminalTextRange& range, auto&& fn) {
        for (int64_t line = std::max(range.startLine, topLine); line <= std::min(range.endLine, bottomLine);
             ++line) {
            const int from = line == range.startLine ? range.startColumn : 0;
            const int to = line == range.endLine ? range.endColumn : m_columns - 1;
            fn(int(line - topLine), from, to);
        }
    };
    // Both column bounds are inclusive, so from 2 to 4 covers three cells.
    const auto cellsRect = [&](int viewRow, int from, int to) {
        return QRectF(from * m_cellWidth, viewRow * m_cellHeight, (to - from + 1) * m_cellWidth,
                      m_cellHeight);
    };

    if (m_findMatches && !m_findMatches->empty()) {
        const std::vector<TerminalTextRange>& matches = *m_findMatches;
        QColor hit = QColor::fromRgba(theme.searchHitBackground);
        hit.setAlphaF(theme.searchHitOpacity);
        QColor current = QColor::fromRgba(theme.currentSearchHitBackground);
        current.setAlphaF(theme.currentSearchHitOpacity);
        // Matches do not overlap, so their ends are in order too.
        auto it = std::lower_bound(matches.begin(), matches.end(), topLine,
                                   [](const TerminalTextRange& m, int64_t line) { return m.endLine < line; });
        // Matches starting below the last shown line end the loop, since matches are in order.
        for (; it != matches.end() && it->startLine <= bottomLine; ++it) {
            // The current match is identified by its index in the list.
            const bool isCurrent = int(it - matches.begin()) == m_currentMatch;
            forEachRow(*it, [&](int viewRow, int from, int to) {
                painter->fillRect(cellsRect(viewRow, from, to), isCurrent ? current : hit);
                if (!isCurrent)
                    return;
                // The current match's text, dark on the strong colour.
                const TerminalLine* line = reader.line(viewRow - offset);
                if (!line)
                    return;
                painter->setFont(m_fonts[0]);
                painter->setPen(QColor::fromRgba(theme.searchHitForeground));
                char32_t chars[TerminalLine::kMaxCharsPerCell];
                // A match may extend past the line's used width, and those cells have no glyph.
                for (int col = from; col <= to && col < line->width(); ++col) {
                    // An empty cell yields a count of 0, and nothing is drawn for it.
                    const int count = line->glyph(col, chars);
                    if (count > 0)
                        painter->drawText(QPointF(col * m_cellWidth, viewRow * m_cellHeight + m_ascent),
                                          QString::fromUcs4(chars, count));
                }
            });
        }
    }

    if (m_hoveredLink) {
        painter->setPen(QPen(QColor::fromRgba(theme.foreground), 1));
        forEachRow(m_hoveredLink->range, [&](int viewRow, int from, int to) {
            const QRectF cells = cellsRect(viewRow, from, to);
            const qreal y = viewRow * m_cellHeight + m_ascent + 2.5;
            // cells.right() is the right edge of the last cell, so the underline spans every cell
            // of the row's part.
            painter->drawLine(QPointF(cells.left(), y), QPointF(cells.right(), y));
        });
    }
}
