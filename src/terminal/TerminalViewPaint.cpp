// Painting: the rows shown (screen or scrollback), the selection over them and the cursor.

#include "TerminalGlyphs.h"
#include "TerminalView.h"
#include "terminal/model/TerminalTheme.h"

#include <QPainter>
#include <QPainterPath>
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

bool isPrintableAscii(uint32_t ch)
{
    return ch >= 0x21 && ch < 0x7F;
}

// What of a cell's attributes changes how its text is drawn: cells in one run share them.
constexpr uint32_t kTextStyle = TerminalAttr::Bold | TerminalAttr::Italic | TerminalAttr::UnderlineMask |
                                TerminalAttr::Strike | TerminalAttr::Faint | TerminalAttr::Blink |
                                TerminalAttr::UnderlineColourMask;
// What is drawn across blank cells too.
constexpr uint32_t kLineStyle =
    TerminalAttr::UnderlineMask | TerminalAttr::Strike | TerminalAttr::UnderlineColourMask;

// The colours a cell is drawn in.
struct CellColouring
{
    const TerminalTheme& theme;
    bool reversed;
    bool boldIsBright;

    TerminalTheme::CellColours operator()(const TerminalCell& cell) const
    {
        if (boldIsBright && (cell.attrs & TerminalAttr::Bold) &&
            TerminalColour::kind(cell.fg) == TerminalColour::Indexed && TerminalColour::index(cell.fg) < 8) {
            TerminalCell bright = cell;
            bright.fg = TerminalColour::indexed(uint8_t(TerminalColour::index(cell.fg) + 8));
            return theme.cellColours(bright, reversed);
        }
        return theme.cellColours(cell, reversed);
    }

    // The text's colour: faint text is drawn halfway to its background.
    QColor text(const TerminalCell& cell) const
    {
        const TerminalTheme::CellColours colours = (*this)(cell);
        if (!(cell.attrs & TerminalAttr::Faint))
            return argb(colours.foreground);
        const QColor fg = argb(colours.foreground), bg = argb(colours.background);
        return QColor((fg.red() + bg.red()) / 2, (fg.green() + bg.green()) / 2, (fg.blue() + bg.blue()) / 2);
    }
};

// Underlines (single, double, curly) from x0 to x1 under the baseline, and strikethrough.
void drawLines(QPainter* painter, uint32_t attrs, qreal x0, qreal x1, qreal baseline, qreal top, qreal height,
               const QColor& underline, const QColor& text)
{
    const qreal bottom = top + height;
    const qreal under = std::min(baseline + 2, bottom - 1);
    switch (TerminalAttr::underline(attrs)) {
    case 1:
        painter->fillRect(QRectF(x0, under, x1 - x0, 1), underline);
        break;
    case 2: {
        const qreal first = std::min(baseline + 1, bottom - 3);
        painter->fillRect(QRectF(x0, first, x1 - x0, 1), underline);
        painter->fillRect(QRectF(x0, first + 2, x1 - x0, 1), underline);
        break;
    }
    case 3: {
        // A wave of one period per four pixels' height, between the baseline and the cell's bottom.
        const qreal amplitude = std::max<qreal>(1, std::min<qreal>(2, (bottom - baseline - 2) / 2));
        const qreal mid = std::min(baseline + 1 + amplitude, bottom - amplitude - 0.5);
        const qreal period = 4 * amplitude + 2;
        QPainterPath wave;
        wave.moveTo(x0, mid);
        for (qreal x = x0; x < x1; x += period) {
            wave.quadTo(x + period / 4, mid - 2 * amplitude, x + period / 2, mid);
            wave.quadTo(x + 3 * period / 4, mid + 2 * amplitude, x + period, mid);
        }
        painter->save();
        painter->setClipRect(QRectF(x0, top, x1 - x0, height), Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(underline, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(wave);
        painter->restore();
        break;
    }
    default:
        break;
    }
    if (attrs & TerminalAttr::Strike)
        painter->fillRect(QRectF(x0, std::round(top + height / 2), x1 - x0, 1), text);
}

} // namespace

// One row to paint, in the painter's coordinates (a double-width or double-height row is painted through a
// scaling transform, at its unscaled place).
struct TerminalView::RowPaint
{
    const TerminalLine* line;
    qreal top;
    int columns;       // cells shown
    int selectionFrom; // selected cells [from, to), none when from >= to
    int selectionTo;
    const CellColouring* colouring;
};

QRect TerminalView::cellRect(int column, qreal top, int cells) const
{
    // Cell edges on whole pixels, rounded the same way for both neighbours, so code-drawn glyphs and
    // backgrounds meet without a seam or an overlap.
    const int x0 = int(std::lround(column * m_cellWidth));
    const int x1 = int(std::lround((column + cells) * m_cellWidth));
    const int y0 = int(std::lround(top));
    const int y1 = int(std::lround(top + m_cellHeight));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

void TerminalView::paintRow(QPainter* painter, const RowPaint& row) const
{
    const TerminalTheme& theme = TerminalTheme::standard();
    const CellColouring& colours = *row.colouring;
    const TerminalLine& line = *row.line;
    const qreal top = row.top;
    const int width = std::min(line.width(), row.columns);

    // Backgrounds, in runs of one colour.
    for (int col = 0; col < width;) {
        const uint32_t bg = colours(line.cell(col)).background;
        int end = col + 1;
        while (end < width && colours(line.cell(end)).background == bg)
            ++end;
        if (bg != theme.background) {
            const QRect from = cellRect(col, top), to = cellRect(end - 1, top);
            painter->fillRect(QRect(from.topLeft(), to.bottomRight()), argb(bg));
        }
        col = end;
    }

    // Text, in runs of one style; glyphs that are not plain ASCII are placed cell by cell, clipped to their
    // cells (a glyph from a fallback font may be wider or taller than the cell font's); box drawing and
    // block elements are drawn by code to fill their cells.
    const qreal baseline = top + m_ascent;
    QString run;
    for (int col = 0; col < width;) {
        const TerminalCell& cell = line.cell(col);
        if (cell.isEmpty() || cell.isWideTail()) {
            ++col;
            continue;
        }
        const uint32_t fg = colours(cell).foreground;
        const QColor textColour = colours.text(cell);
        const uint32_t style = cell.attrs & kTextStyle;
        const bool hidden = (cell.attrs & TerminalAttr::Blink) && m_blinkHidden;
        const int fontIndex =
            (cell.attrs & TerminalAttr::Bold ? 1 : 0) + (cell.attrs & TerminalAttr::Italic ? 2 : 0);
        painter->setFont(m_fonts[fontIndex]);
        painter->setPen(textColour);
        int end = col + 1;
        if (isPrintableAscii(cell.ch)) {
            run.clear();
            run.append(QChar(char16_t(cell.ch)));
            while (end < width) {
                const TerminalCell& next = line.cell(end);
                const bool blank = next.isEmpty() || next.ch == ' ';
                if (!blank && !isPrintableAscii(next.ch))
                    break;
                const uint32_t nextStyle = next.attrs & kTextStyle;
                if (!blank && (colours(next).foreground != fg || nextStyle != style))
                    break;
                if (blank && (nextStyle & kLineStyle) != (style & kLineStyle) && (style & kLineStyle))
                    break;
                run.append(blank ? QChar(u' ') : QChar(char16_t(next.ch)));
                ++end;
            }
            while (!run.isEmpty() && run.back() == u' ') {
                run.chop(1);
                --end;
            }
            if (!hidden)
                painter->drawText(QPointF(col * m_cellWidth, baseline), run);
        } else if (!cell.isCombined() && TerminalGlyphs::drawnByCode(cell.ch)) {
            if (!hidden)
                TerminalGlyphs::draw(*painter, cell.ch, cellRect(col, top), textColour);
        } else if (cell.ch != ' ') {
            end = col + line.glyphWidth(col);
            if (!hidden) {
                painter->save();
                painter->setClipRect(cellRect(col, top, end - col), Qt::IntersectClip);
                painter->drawText(QPointF(col * m_cellWidth, baseline), glyphText(line, col));
                painter->restore();
            }
        }
        if ((cell.attrs & kLineStyle) && !hidden) {
            const uint32_t underlineColour = TerminalAttr::underlineColour(cell.attrs);
            const QColor underline = underlineColour == TerminalColour::Default
                                         ? textColour
                                         : argb(theme.resolve(underlineColour, true));
            drawLines(painter, cell.attrs, col * m_cellWidth, end * m_cellWidth, baseline, top, m_cellHeight,
                      underline, textColour);
        }
        col = std::max(end, col + 1);
    }

    if (row.selectionTo > row.selectionFrom) {
        QColor selectionColour = argb(theme.selection);
        selectionColour.setAlphaF(theme.selectionOpacity);
        painter->fillRect(QRectF(row.selectionFrom * m_cellWidth, top,
                                 (row.selectionTo - row.selectionFrom) * m_cellWidth, m_cellHeight),
                          selectionColour);
    }
}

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
    const int shownColumns = int(std::ceil(width() / m_cellWidth));

    auto reader = m_model->read();
    const CellColouring colouring{theme, reader.reverseVideo(), m_boldIsBright};
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());

    for (int viewRow = firstRow; viewRow < lastRow; ++viewRow) {
        const int modelRow = viewRow - offset;
        const TerminalLine* line = reader.line(modelRow);
        if (!line)
            continue;
        const qreal top = viewRow * m_cellHeight;
        RowPaint row{line, top, shownColumns, 0, 0, &colouring};
        if (hasSelection()) {
            const qint64 number = reader.lineNumber(modelRow);
            if (number >= m_selectionStart.line && number <= m_selectionEnd.line) {
                row.selectionFrom = number == m_selectionStart.line ? m_selectionStart.column : 0;
                row.selectionTo = number == m_selectionEnd.line ? m_selectionEnd.column + 1 : m_columns;
            }
        }
        const uint32_t lineAttrs = line->width() > 0 ? line->cell(0).attrs : 0;
        if (!(lineAttrs & TerminalAttr::DoubleWidthLine)) {
            paintRow(painter, row);
            continue;
        }
        // A double-width line (DECDWL) is its left half drawn twice as wide; a double-height one (DECDHL)
        // also twice as high, each of its two rows showing its half.
        const int half = TerminalAttr::doubleHeight(lineAttrs);
        painter->save();
        painter->setClipRect(QRectF(0, top, width(), m_cellHeight), Qt::IntersectClip);
        painter->translate(0, top);
        painter->scale(2, half ? 2 : 1);
        if (half == 2)
            painter->translate(0, -m_cellHeight / 2);
        row.top = 0;
        row.columns = (shownColumns + 1) / 2;
        paintRow(painter, row);
        painter->restore();
    }

    const int cursorViewRow = reader.cursorRow() + offset;
    if ((reader.cursorVisible() || !m_preedit.isEmpty()) && cursorViewRow >= firstRow &&
        cursorViewRow < lastRow)
        paintCursor(painter, reader, cursorViewRow, offset);

    // While scrolled: a thin scrollbar thumb at the right edge.
    if (const QRectF thumb = thumbFor(reader.scrollbackLines()); !thumb.isEmpty()) {
        QColor colour = argb(theme.foreground);
        colour.setAlphaF(0.45);
        painter->fillRect(thumb, colour);
    }
}

// The cursor in the shape the server asked for (DECSCUSR): a block, filled while the view has keyboard
// focus and an outline otherwise, an underline or a bar. A blinking one is hidden in the blink's off half.
void TerminalView::paintCursor(QPainter* painter, const TerminalModel::Reader& reader, int viewRow,
                               int offset) const
{
    const TerminalTheme& theme = TerminalTheme::standard();
    const QColor cursorColour = argb(theme.cursor);
    const TerminalLine* line = reader.line(viewRow - offset);
    const int column = reader.cursorColumn();
    const bool doubleWidth =
        line && line->width() > 0 && (line->cell(0).attrs & TerminalAttr::DoubleWidthLine);
    const int scale = doubleWidth ? 2 : 1;
    const QRect cell = cellRect(column * scale, viewRow * m_cellHeight, scale);

    if (!m_preedit.isEmpty()) {
        painter->setFont(m_fonts[0]);
        const QRectF area(cell.left(), cell.top(), m_cellWidth * std::max<qsizetype>(1, m_preedit.size()),
                          m_cellHeight);
        painter->fillRect(area, argb(theme.background));
        painter->setPen(cursorColour);
        painter->drawText(QPointF(area.left(), area.top() + m_ascent), m_preedit);
        painter->drawLine(QPointF(area.left(), area.bottom() - 1), QPointF(area.right(), area.bottom() - 1));
        return;
    }
    if (reader.cursorBlink() && m_blinkHidden && hasActiveFocus())
        return;
    const int stroke = std::max(1, int(std::lround(m_cellHeight / 8)));
    switch (reader.cursorShape()) {
    case TerminalModel::CursorShape::Underline:
        painter->fillRect(QRect(cell.left(), cell.bottom() + 1 - stroke, cell.width(), stroke), cursorColour);
        return;
    case TerminalModel::CursorShape::Bar:
        painter->fillRect(QRect(cell.left(), cell.top(), stroke, cell.height()), cursorColour);
        return;
    case TerminalModel::CursorShape::Block:
        break;
    }
    if (!hasActiveFocus()) {
        painter->setPen(QPen(cursorColour, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    painter->fillRect(cell, cursorColour);
    if (!line || column >= line->width())
        return;
    const TerminalCell& under = line->cell(column);
    if (under.isEmpty() || under.isWideTail())
        return;
    // The glyph under the block, in the background's colour.
    if (!under.isCombined() && TerminalGlyphs::drawnByCode(under.ch)) {
        TerminalGlyphs::draw(*painter, under.ch, cell, argb(theme.background));
        return;
    }
    painter->save();
    painter->setClipRect(cell, Qt::IntersectClip);
    painter->setFont(m_fonts[0]);
    painter->setPen(argb(theme.background));
    if (doubleWidth) {
        painter->translate(cell.left(), 0);
        painter->scale(2, 1);
        painter->translate(-cell.left(), 0);
    }
    painter->drawText(QPointF(cell.left(), cell.top() + m_ascent), glyphText(*line, column));
    painter->restore();
}
