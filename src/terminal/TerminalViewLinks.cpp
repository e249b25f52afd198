// Links: hyperlinks (OSC 8) and URLs in the text, underlined under the mouse while Ctrl is held and opened
// by Ctrl+click with the desktop's handler. Only the schemes TerminalUrls::opens() allows count as links.

#include "TerminalView.h"
#include "terminal/TerminalUrls.h"

#include <QCursor>
#include <QDesktopServices>

// Two kinds of link are found here. A cell with a hyperlink id gives that hyperlink's URL, if
// TerminalUrls::opens accepts it, over the stretch of cells that carry the same id. Any other cell
// gives the URL that TerminalUrls::find detects in the logical line's text, if that URL covers the
// cell.
std::optional<TerminalView::Link> TerminalView::linkAt(const TerminalModel::Reader& reader, Position at)
{
    const int row = reader.rowOfLineNumber(at.line);
    const TerminalLine* line = reader.line(row);
    // A row that is no longer kept, or a column past the line's used width, has no link.
    if (!line || at.column >= line->width())
        return std::nullopt;
    // The right half of a wide glyph stores no link or character of its own, so the left half is
    // the cell that is looked up.
    if (line->cell(at.column).isWideTail() && at.column > 0)
        --at.column;
    const int firstRow = TerminalLogicalLine::firstRow(reader, row);

    if (const uint32_t link = line->cell(at.column).link()) {
        const QUrl url(QString::fromStdString(reader.hyperlink(line->cell(at.column))));
        if (!TerminalUrls::opens(url))
            return std::nullopt;
        // The cells of the logical line with this link, in one stretch around the one pointed at.
        std::optional<TerminalTextRange> range;
        bool reached = false;
        // Runs of cells with this id are collected across the wrapped rows. A run is dropped when
        // a cell without the id ends it before the pointed cell is reached. Example: ids 5 5 0 5 5
        // with the pointer at column 3 drop columns 0–1 and keep 3–4.
        for (int r = firstRow; const TerminalLine* part = reader.line(r); ++r) {
            const qint64 number = reader.lineNumber(r);
            for (int col = 0; col < part->width(); ++col) {
                if (part->cell(col).link() != link) {
                    if (reached)
                        return Link{url.toString(), *range};
                    range.reset();
                    continue;
                }
                if (!range)
                    range = TerminalTextRange{number, col, number, col};
                range->endLine = number;
                range->endColumn = col;
                reached = reached || (number == at.line && col == at.column);
            }
            // A row that does not wrap is the last one of the logical line.
            if (!part->wrapped())
                break;
        }
        // Here the run reached the end of the logical line without being broken after the pointed
        // cell.
        return Link{url.toString(), *range};
    }

    TerminalLogicalLine logical;
    logical.read(reader, firstRow);
    // The position becomes an index into the logical line's text, which spans all its wrapped
    // rows.
    const qsizetype index = logical.indexOf(at.line, at.column);
    if (index < 0)
        return std::nullopt;
    for (const TerminalUrls::Found& found : TerminalUrls::find(logical.text())) {
        // The index falls inside a URL when it lies in the half-open span. Example: start 10 and
        // length 20 cover indexes 10 to 29.
        if (index >= found.start && index < found.start + found.length)
            return Link{logical.text().mid(found.start, found.length),
                        logical.range(found.start, found.length)};
    }
    return std::nullopt;
}

void TerminalView::hoverLink(QPointF point, Qt::KeyboardModifiers modifiers)
{
    std::optional<Link> link;
    // Without Ctrl, or once the mouse has left, the link stays empty, so the hover is cleared.
    if (m_model && m_hovering && (modifiers & Qt::ControlModifier)) {
        auto reader = m_model->read();
        link = linkAt(reader, positionAt(reader, point));
    }
    // Both have a link but differ when either the URL or the cells differ. Comparing ranges as
    // well separates two equal URLs that sit at different places.
    const bool changed =
        link.has_value() != m_hoveredLink.has_value() ||
        (link && (link->url != m_hoveredLink->url || !(link->range == m_hoveredLink->range)));
    // Ordinary mouse moves over the same link return here, so the cursor, the signal and the
    // overlay repaint happen only on a change.
    if (!changed)
        return;
    m_hoveredLink = std::move(link);
    setCursor(QCursor(m_hoveredLink ? Qt::PointingHandCursor : Qt::IBeamCursor));
    Q_EMIT hoveredLinkChanged();
    updateOverlay();
}

// Returns true whenever a link was found and handed to the desktop, whatever openUrl itself
// reports.
bool TerminalView::openLinkAt(QPointF point)
{
    std::optional<Link> link;
    {
        auto reader = m_model->read();
        link = linkAt(reader, positionAt(reader, point));
    }
    if (!link)
        return false;
    QDesktopServices::openUrl(QUrl(link->url));
    return true;
}
