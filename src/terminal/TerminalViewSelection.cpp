// Selection and the clipboard.

#include "TerminalView.h"
#include "core/SetIfChanged.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <cmath>

using Reader = TerminalModel::Reader;

namespace {

const TerminalLine* lineOf(const Reader& reader, qint64 number)
{
    // The result is null for a line number that is no longer kept, and callers check for that.
    return reader.line(reader.rowOfLineNumber(number));
}

bool wordCharacter(char32_t c)
{
    // Besides letters and digits, these characters also join a word, so a double click takes a
    // whole path or address such as a/b.c@d.
    static const std::u32string_view extra = U"-._~/:@%+";
    return QChar::isLetterOrNumber(c) || extra.find(c) != std::u32string_view::npos;
}

// Walks the kept lines, oldest first, with each line's number, the index of the logical (wrapped) line it
// belongs to and the offset of its first cell in that logical line, until `visit` returns true.
template <typename Visit> void forEachLine(const Reader& reader, Visit visit)
{
    // logical starts at -1 so that the first line gets index 0. continued carries the previous
    // line's wrap flag, so a wrapped continuation keeps both the index and the running offset.
    int logical = -1;
    int offset = 0;
    bool continued = false;
    // Rows are walked from the oldest scrollback row to the last screen row.
    for (int row = -reader.scrollbackLines(); row < reader.rows(); ++row) {
        const TerminalLine* line = reader.line(row);
        if (!line)
            continue;
        if (!continued) {
            ++logical;
            offset = 0;
        }
        if (visit(reader.lineNumber(row), *line, logical, offset))
            return;
        offset += line->width();
        continued = line->wrapped();
    }
}

} // namespace

namespace {

TerminalTextPlace placeOf(const Reader& reader, qint64 number, int column)
{
    TerminalTextPlace place;
    forEachLine(reader, [&](qint64 n, const TerminalLine&, int logical, int offset) {
        if (n != number)
            return false;
        place = {logical, offset + column};
        return true;
    });
    return place;
}

// The line number and column of a place; false when its logical line is gone.
bool positionOf(const Reader& reader, const TerminalTextPlace& place, qint64* number, int* column)
{
    bool found = false;
    forEachLine(reader, [&](qint64 n, const TerminalLine& line, int logical, int offset) {
        if (logical < place.logical)
            return false;
        if (logical > place.logical)
            return true;
        // An offset beyond this part moves on to the next part if this one wraps. The last part
        // takes the offset whatever its size. Example: offset 85 with 40-wide parts lands on the
        // third part, column 5.
        if (place.offset >= offset + line.width() && line.wrapped())
            return false;
        *number = n;
        *column = std::clamp(place.offset - offset, 0, std::max(0, line.width() - 1));
        found = true;
        return true;
    });
    return found;
}

} // namespace

QString TerminalView::selectedText() const
{
    if (!m_model || !m_hasSelection)
        return QString();
    const std::string text = m_model->read().text(m_selectionStart.line, m_selectionStart.column,
                                                  m_selectionEnd.line, m_selectionEnd.column + 1);
    return QString::fromStdString(text);
}

void TerminalView::copySelection()
{
    const QString text = selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    // A clipboard paste drops any selection, even when there is nothing to paste.
    clearSelection();
    if (text.isEmpty() || !m_model)
        return;
    resetViewportForInput();
    const QByteArray utf8 = text.toUtf8();
    m_model->paste(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void TerminalView::pasteSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The primary selection exists only where the platform supports it. Unlike a clipboard paste,
    // this one keeps the selection.
    if (!m_model || !clipboard->supportsSelection())
        return;
    const QByteArray utf8 = clipboard->text(QClipboard::Selection).toUtf8();
    if (utf8.isEmpty())
        return;
    resetViewportForInput();
    m_model->paste(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void TerminalView::selectAll()
{
    if (!m_model)
        return;
    Position start;
    Position end;
    {
        auto reader = m_model->read();
        // Everything kept is selected, from the oldest scrollback line at column 0 to the last
        // screen row's last column.
        start = {reader.lineNumber(-reader.scrollbackLines()), 0};
        end = {reader.lineNumber(reader.rows() - 1), reader.columns() - 1};
    }
    m_selecting = false;
    // Both anchors are set to the whole range, so extending afterwards keeps it all selected.
    m_pressedStart = start;
    m_pressedEnd = end;
    setSelection(start, end);
    finishSelection();
}

void TerminalView::clearSelection()
{
    m_selecting = false;
    // The auto-scroll timer is stopped even when nothing was selected.
    m_autoScroll->stop();
    if (!m_hasSelection)
        return;
    m_hasSelection = false;
    Q_EMIT selectionChanged();
    update();
}

void TerminalView::selectCells(int fromRow, int fromColumn, int toRow, int toColumn)
{
    if (!m_model)
        return;
    Position from;
    Position to;
    {
        auto reader = m_model->read();
        const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
        // View rows are turned into line numbers through the scroll offset, in the same way
        // positionAt does it.
        from = {reader.lineNumber(fromRow - offset), fromColumn};
        to = {reader.lineNumber(toRow - offset), toColumn};
    }
    m_pressedStart = m_pressedEnd = from;
    // The ends are ordered by comparing positions, so the two cells may be given in either order.
    setSelection(std::min(from, to), std::max(from, to));
}

TerminalView::Position TerminalView::positionAt(const Reader& reader, QPointF point) const
{
    // Points outside the view are clamped to its edge rows and columns, so a drag above the view
    // maps to row 0.
    const int row = std::clamp(int(std::floor(point.y() / m_cellHeight)), 0, std::max(0, m_rows - 1));
    const int column = std::clamp(int(std::floor(point.x() / m_cellWidth)), 0, std::max(0, m_columns - 1));
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    return {reader.lineNumber(row - offset), column};
}

namespace {

using Range = TerminalView::Range;

bool isWordCell(const Reader& reader, qint64 number, int column)
{
    const TerminalLine* line = lineOf(reader, number);
    if (!line || column < 0 || column >= line->width())
        return false;
    // A click on the right half of a wide glyph is judged by the glyph's own cell.
    if (line->cell(column).isWideTail() && column > 0)
        --column;
    const TerminalCell& cell = line->cell(column);
    return !cell.isEmpty() && wordCharacter(cell.ch);
}

Range wordAround(const Reader& reader, qint64 number, int column)
{
    Range range{number, column, number, column};
    // A cell that is not part of a word selects just itself.
    if (!isWordCell(reader, number, column))
        return range;
    // Leftwards, onto the line this one continues when the word starts there.
    for (;;) {
        if (range.startColumn > 0) {
            if (!isWordCell(reader, range.startLine, range.startColumn - 1))
                break;
            --range.startColumn;
            continue;
        }
        const TerminalLine* above = lineOf(reader, range.startLine - 1);
        // The word continues onto the line above only when that line wraps into this one and its
        // last cell is a word cell.
        if (!above || !above->wrapped() || !isWordCell(reader, range.startLine - 1, above->width() - 1))
            break;
        --range.startLine;
        range.startColumn = above->width() - 1;
    }
    for (;;) {
        const TerminalLine* line = lineOf(reader, range.endLine);
        // This line is kept, since every line added to the range was first checked by isWordCell.
        if (range.endColumn + 1 < line->width()) {
            if (!isWordCell(reader, range.endLine, range.endColumn + 1))
                break;
            ++range.endColumn;
            continue;
        }
        // Going right crosses only from a wrapping line into the next line's first cell.
        if (!line->wrapped() || !isWordCell(reader, range.endLine + 1, 0))
            break;
        ++range.endLine;
        range.endColumn = 0;
    }
    return range;
}

Range logicalLineAround(const Reader& reader, qint64 number)
{
    Range range{number, 0, number, 0};
    // The range climbs while the line above wraps into this one, stopping at the first line that
    // is not kept.
    while (const TerminalLine* above = lineOf(reader, range.startLine - 1)) {
        if (!above->wrapped())
            break;
        --range.startLine;
    }
    while (const TerminalLine* line = lineOf(reader, range.endLine)) {
        // The end column is the last used cell of each part, or 0 when a part is empty.
        range.endColumn = std::max(0, line->width() - 1);
        // The range also stops at a wrapping line whose continuation is no longer kept.
        if (!line->wrapped() || !lineOf(reader, range.endLine + 1))
            break;
        ++range.endLine;
    }
    return range;
}

} // namespace

TerminalView::Range TerminalView::unitAround(const Reader& reader, Position at, Unit unit)
{
    switch (unit) {
    case Unit::Word:
        return wordAround(reader, at.line, at.column);
    case Unit::Line:
        return logicalLineAround(reader, at.line);
    case Unit::Cell:
        break;
    }
    // A Cell unit is the single position itself.
    return {at.line, at.column, at.line, at.column};
}

void TerminalView::startSelection(Position at, Unit unit, bool extend)
{
    const Range range = unitAround(m_model->read(), at, unit);
    const Position start{range.startLine, range.startColumn};
    const Position end{range.endLine, range.endColumn};
    m_selecting = true;
    if (extend && m_hasSelection) {
        // Shift+click: the selection's end on the far side of the click stays, the other comes here.
        const Position kept = start < m_selectionStart ? m_selectionEnd : m_selectionStart;
        m_pressedStart = m_pressedEnd = kept;
        setSelection(std::min(kept, start), std::max(kept, end));
        return;
    }
    m_unit = unit;
    m_pressedStart = start;
    m_pressedEnd = end;
    if (unit == Unit::Cell)
        clearSelection(); // a plain press selects nothing until it moves
    else
        setSelection(start, end);
    // This is set again because clearSelection resets m_selecting to false.
    m_selecting = true;
}

void TerminalView::extendSelection(QPointF point)
{
    Range range;
    {
        auto reader = m_model->read();
        range = unitAround(reader, positionAt(reader, point), m_unit);
    }
    // The selection spans from the unit first pressed to the unit now under the point. Dragging
    // back therefore never shrinks it below the word or line first chosen.
    setSelection(std::min(m_pressedStart, Position{range.startLine, range.startColumn}),
                 std::max(m_pressedEnd, Position{range.endLine, range.endColumn}));
}

void TerminalView::setSelection(Position start, Position end)
{
    // Callers pass start no later than end, and the painting and text code rely on that order.
    m_selectionStart = start;
    m_selectionEnd = end;
    m_hasSelection = true;
    Q_EMIT selectionChanged();
    update();
}

void TerminalView::finishSelection()
{
    m_selecting = false;
    m_autoScroll->stop();
    // On X11 a selection is the primary selection, which a middle click pastes anywhere.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (m_hasSelection && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalView::autoScroll()
{
    if (!m_selecting || !m_model) {
        m_autoScroll->stop();
        return;
    }
    // Farther beyond the edge, faster.
    if (m_dragPoint.y() < 0)
        setScrollOffset(m_scrollOffset + 1 + int(-m_dragPoint.y() / m_cellHeight));
    else if (m_dragPoint.y() >= height())
        setScrollOffset(m_scrollOffset - 1 - int((m_dragPoint.y() - height()) / m_cellHeight));
    else
        m_autoScroll->stop();
    // positionAt clamps the drag point, so the selection grows to the edge row just scrolled in.
    extendSelection(m_dragPoint);
}

TerminalView::Kept TerminalView::keepThroughResize(const Reader& reader) const
{
    Kept kept;
    // Places are saved only when the model's column count differs from the view's on the main
    // screen. There, lines re-wrap and their numbers shift, so positions are kept as logical
    // places.
    if (reader.columns() == m_columns || reader.altScreen())
        return kept; // no re-wrapping: line numbers stay
    if (m_hasSelection) {
        kept.selection = true;
        kept.start = placeOf(reader, m_selectionStart.line, m_selectionStart.column);
        kept.end = placeOf(reader, m_selectionEnd.line, m_selectionEnd.column);
        kept.pressedStart = placeOf(reader, m_pressedStart.line, m_pressedStart.column);
        kept.pressedEnd = placeOf(reader, m_pressedEnd.line, m_pressedEnd.column);
    }
    // The top line is anchored only while scrolled back, because at offset 0 the view stays on the
    // screen.
    if (m_scrollOffset > 0) {
        kept.top = true;
        kept.topLine = placeOf(reader, m_topLine, 0);
    }
    return kept;
}

void TerminalView::restoreAfterResize(const Reader& reader, const Kept& kept)
{
    auto restore = [&](const Kept::Place& place, Position* position) {
        return positionOf(reader, place, &position->line, &position->column);
    };
    if (kept.selection) {
        // If either end's logical line is gone, the selection is dropped. The && skips restoring
        // the end once the start has failed.
        const bool ok = restore(kept.start, &m_selectionStart) && restore(kept.end, &m_selectionEnd);
        // The anchors are restored where possible, and a failure leaves them as they were.
        restore(kept.pressedStart, &m_pressedStart);
        restore(kept.pressedEnd, &m_pressedEnd);
        if (!ok) {
            m_hasSelection = false;
            Q_EMIT selectionChanged();
        }
    }
    if (kept.top) {
        Position top;
        // If the top's logical line is gone, the previous m_topLine is used.
        if (restore(kept.topLine, &top))
            m_topLine = top.line;
        const int row = reader.rowOfLineNumber(m_topLine);
        // A top line at model row -37 gives an offset of 37. The clamp keeps lines that are now on
        // the screen at 0 and holds the offset within the scrollback.
        setIfChanged(this, m_scrollOffset, std::clamp(-row, 0, reader.scrollbackLines()),
                     &TerminalView::scrollOffsetChanged);
    }
}
