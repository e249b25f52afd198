// Painting: the rows shown (screen or scrollback), the selection over them and the cursor.

#include "TerminalView.h"
#include "terminal/model/TerminalTheme.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QColor argb(uint32_t value)
{
    return QColor::fromRgba(value);
}

// The glyph of a cell as text.
QString glyphText(const TerminalLine& line, int column)
{
    char32_t chars[TerminalLine::kMaxCharsPerCell];
    const int count = line.glyph(column, chars);
    return QString::fromUcs4(chars, count);
}

} // namespace

void TerminalView::paint(QPainter* painter)
{
    const TerminalTheme& theme = TerminalTheme::standard();
    const QRectF clip =
        painter->hasClipping() ? painter->clipBoundingRect() : QRectF(0, 0, width(), height());
    painter->fillRect(clip, argb(theme.background));
    if (!m_model)
        return;

    const int firstRow = std::max(0, int(std::floor(clip.top() / m_cellHeight)));
    const int lastRow =
        std::min(int(std::ceil(clip.bottom() / m_cellHeight)), int(std::ceil(height() / m_cellHeight)));

    auto reader = m_model->read();
    const bool reversed = reader.reverseVideo();
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    const qint64 selStartLine = m_selectionStart.line;
    const qint64 selEndLine = m_selectionEnd.line;
    const bool selection = hasSelection();
    QColor selectionColour = argb(theme.selection);
    selectionColour.setAlphaF(theme.selectionOpacity);

    QString run;
    for (int viewRow = firstRow; viewRow < lastRow; ++viewRow) {
        const int modelRow = viewRow - offset;
        const TerminalLine* line = reader.line(modelRow);
        if (!line)
            continue;
        const qreal top = viewRow * m_cellHeight;
        const int width = std::min(line->width(), int(std::ceil(this->width() / m_cellWidth)));

        // Backgrounds, in runs of one colour.
        for (int col = 0; col < width;) {
            const uint32_t bg = theme.cellColours(line->cell(col), reversed).background;
            int end = col + 1;
            while (end < width && theme.cellColours(line->cell(end), reversed).background == bg)
                ++end;
            if (bg != theme.background)
                painter->fillRect(QRectF(col * m_cellWidth, top, (end - col) * m_cellWidth, m_cellHeight),
                                  argb(bg));
            col = end;
        }

        // Text, in runs of one style; glyphs that are not plain ASCII are placed cell by cell.
        const qreal baseline = top + m_ascent;
        for (int col = 0; col < width;) {
            const TerminalCell& cell = line->cell(col);
            if (cell.isEmpty() || cell.isWideTail()) {
                ++col;
                continue;
            }
            const uint32_t fg = theme.cellColours(cell, reversed).foreground;
            const uint32_t style = cell.attrs & (TerminalAttr::Bold | TerminalAttr::Italic |
                                                 TerminalAttr::UnderlineMask | TerminalAttr::Strike);
            const int fontIndex =
                (cell.attrs & TerminalAttr::Bold ? 1 : 0) + (cell.attrs & TerminalAttr::Italic ? 2 : 0);
            painter->setFont(m_fonts[fontIndex]);
            painter->setPen(argb(fg));
            const bool simple = cell.ch >= 0x21 && cell.ch < 0x7F;
            int end = col + 1;
            if (simple) {
                run.clear();
                run.append(QChar(char16_t(cell.ch)));
                while (end < width) {
                    const TerminalCell& next = line->cell(end);
                    const bool blank = next.isEmpty() || next.ch == ' ';
                    if (!blank && !(next.ch >= 0x21 && next.ch < 0x7F))
                        break;
                    const uint32_t nextStyle =
                        next.attrs & (TerminalAttr::Bold | TerminalAttr::Italic |
                                      TerminalAttr::UnderlineMask | TerminalAttr::Strike);
                    if (!blank && (theme.cellColours(next, reversed).foreground != fg || nextStyle != style))
                        break;
                    if (blank && nextStyle != style &&
                        (style & (TerminalAttr::UnderlineMask | TerminalAttr::Strike)))
                        break;
                    run.append(blank ? QChar(u' ') : QChar(char16_t(next.ch)));
                    ++end;
                }
                while (!run.isEmpty() && run.back() == u' ') {
                    run.chop(1);
                    --end;
                }
                painter->drawText(QPointF(col * m_cellWidth, baseline), run);
            } else if (cell.ch != ' ') {
                painter->drawText(QPointF(col * m_cellWidth, baseline), glyphText(*line, col));
                end = col + line->glyphWidth(col);
            }
            const qreal x0 = col * m_cellWidth;
            const qreal x1 = end * m_cellWidth;
            if (TerminalAttr::underline(cell.attrs) != 0)
                painter->drawLine(QPointF(x0, baseline + 2), QPointF(x1, baseline + 2));
            if (cell.attrs & TerminalAttr::Strike)
                painter->drawLine(QPointF(x0, top + m_cellHeight / 2), QPointF(x1, top + m_cellHeight / 2));
            col = std::max(end, col + 1);
        }

        if (selection) {
            const qint64 number = reader.lineNumber(modelRow);
            if (number >= selStartLine && number <= selEndLine) {
                const int from = number == selStartLine ? m_selectionStart.column : 0;
                const int to = number == selEndLine ? m_selectionEnd.column + 1 : m_columns;
                if (to > from)
                    painter->fillRect(
                        QRectF(from * m_cellWidth, top, (to - from) * m_cellWidth, m_cellHeight),
                        selectionColour);
            }
        }
    }

    // The cursor: a block, filled while the view has keyboard focus, an outline otherwise.
    const int cursorViewRow = reader.cursorRow() + offset;
    if ((reader.cursorVisible() || !m_preedit.isEmpty()) && cursorViewRow >= firstRow &&
        cursorViewRow < lastRow) {
        const QRectF cell(reader.cursorColumn() * m_cellWidth, cursorViewRow * m_cellHeight, m_cellWidth,
                          m_cellHeight);
        const QColor cursorColour = argb(theme.cursor);
        if (!m_preedit.isEmpty()) {
            painter->setFont(m_fonts[0]);
            const QRectF area(cell.left(), cell.top(), m_cellWidth * std::max<qsizetype>(1, m_preedit.size()),
                              m_cellHeight);
            painter->fillRect(area, argb(theme.background));
            painter->setPen(cursorColour);
            painter->drawText(QPointF(area.left(), area.top() + m_ascent), m_preedit);
            painter->drawLine(QPointF(area.left(), area.bottom() - 1),
                              QPointF(area.right(), area.bottom() - 1));
        } else if (hasActiveFocus()) {
            painter->fillRect(cell, cursorColour);
            if (const TerminalLine* line = reader.line(reader.cursorRow());
                line && reader.cursorColumn() < line->width()) {
                const TerminalCell& under = line->cell(reader.cursorColumn());
                if (!under.isEmpty() && !under.isWideTail()) {
                    painter->setFont(m_fonts[0]);
                    painter->setPen(argb(theme.background));
                    painter->drawText(QPointF(cell.left(), cell.top() + m_ascent),
                                      glyphText(*line, reader.cursorColumn()));
                }
            }
        } else {
            painter->setPen(QPen(cursorColour, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

    // While scrolled: a thin scrollbar thumb at the right edge.
    if (const QRectF thumb = thumbFor(reader.scrollbackLines()); !thumb.isEmpty()) {
        QColor colour = argb(theme.foreground);
        colour.setAlphaF(0.45);
        painter->fillRect(thumb, colour);
    }
}
