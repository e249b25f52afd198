/*
 * Builds the fonts and cell metrics, attaches a model, and makes model damage lead to a polish. It
 * sizes the model's grid from the item's pixel size, and in updatePolish it turns the damage taken
 * into the narrowest repaint it can. While scrolled back, the view holds its place through
 * m_topLine, an absolute line number that followAnchor resolves again on each polish. Each polish
 * also records which rows blink and starts or stops the blink timer; the timer's ticks repaint
 * only those rows and the cursor row. m_alive is shared with the damage handler, which finds its
 * weak pointer expired once the view is gone.
 */
#include "TerminalView.h"

#include "TerminalViewOverlay.h"
#include "core/SetIfChanged.h"
#include "terminal/TerminalSettings.h"
#include "terminal/model/TerminalTheme.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMetaObject>
#include <QStyleHints>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>

QStringList TerminalView::fontFamilies()
{
    // setFamilies makes these a fallback chain: glyphs missing from the Latin monospace families
    // are looked for in the CJK, emoji and symbol families, in this order.
    return {QStringLiteral("monospace"),
            QStringLiteral("Menlo"),
            QStringLiteral("Monaco"),
            QStringLiteral("Consolas"),
            QStringLiteral("Liberation Mono"),
            QStringLiteral("Courier New"),
            QStringLiteral("Noto Sans Mono CJK SC"),
            QStringLiteral("Noto Sans Mono CJK TC"),
            QStringLiteral("Noto Sans Mono CJK KR"),
            QStringLiteral("Noto Sans Mono CJK JP"),
            QStringLiteral("Noto Sans Mono CJK HK"),
            QStringLiteral("Noto Color Emoji"),
            QStringLiteral("Noto Sans Symbols"),
            QStringLiteral("monospace"),
            QStringLiteral("sans-serif")};
}

QFont TerminalView::terminalFont(int pixelSize)
{
    QFont font;
    font.setFamilies(fontFamilies());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    // Without kerning, pairs of glyphs keep their full advance, so text stays on the cell grid.
    font.setKerning(false);
    return font;
}

TerminalView::TerminalView(QQuickItem* parent)
    : QQuickPaintedItem(parent), m_alive(std::make_shared<bool>(true))
{
    setFlag(ItemAcceptsInputMethod, true);
    setFlag(ItemIsFocusScope, false);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    setAcceptHoverEvents(true);
    setCursor(Qt::IBeamCursor);
    setOpaquePainting(true);
    // The item paints opaquely, so areas not yet painted show the standard theme's background.
    setFillColor(QColor::fromRgba(TerminalTheme::standard().background));
    setActiveFocusOnTab(false);

    // Sets the cell metrics that resizeModel and cellAt divide by.
    applyFont(fontPixelSize);
    m_autoScroll = new QTimer(this);
    m_autoScroll->setInterval(autoScrollIntervalMs);
    connect(m_autoScroll, &QTimer::timeout, this, &TerminalView::autoScroll);
    m_boldIsBright = TerminalSettings::boldIsBright();
    connect(&TerminalSettings::notifier(), &TerminalSettingsNotifier::boldIsBrightChanged, this,
            &TerminalView::setBoldIsBright);
    // Half a blink each way: the platform's cursor flash time is one whole blink (about a second).
    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setObjectName(QStringLiteral("blinkTimer"));
    // For example, a flash time of 1000 ms gives 500 ms per half; anything below 200 ms still
    // gives 100 ms.
    m_blinkTimer->setInterval(std::max(100, QGuiApplication::styleHints()->cursorFlashTime() / 2));
    connect(m_blinkTimer, &QTimer::timeout, this, &TerminalView::blinkTick);
    m_overlay = new TerminalViewOverlay(this);
}

void TerminalView::applyFont(int size)
{
    m_fontSize = size;
    m_fonts[0] = terminalFont(size);
    m_fonts[1] = m_fonts[0];
    m_fonts[1].setBold(true);
    m_fonts[2] = m_fonts[0];
    m_fonts[2].setItalic(true);
    // Bold italic is copied from the bold font, so it keeps its bold weight.
    m_fonts[3] = m_fonts[1];
    m_fonts[3].setItalic(true);
    const QFontMetricsF metrics(m_fonts[0]);
    // The cell width is the advance of 'M', and at least 1, so the divisions in resizeModel and
    // cellAt never divide by zero.
    m_cellWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    // The cell height comes from the pixel size, not the font metrics: size 13 gives 15.6 px rows.
    m_cellHeight = size * lineHeightFactor;
    // Centres the glyph box vertically in the cell. With a cell of 15.6, ascent 12 and descent 3,
    // the baseline is at (15.6 - 15) / 2 + 12 = 12.3.
    m_ascent = (m_cellHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
}

void TerminalView::setFontSize(int size)
{
    // At the limits a zoom step does nothing: 49 clamps to 48, equals the current size, and
    // returns without a signal.
    size = std::clamp(size, minimumFontSize, maximumFontSize);
    if (size == m_fontSize)
        return;
    applyFont(size);
    Q_EMIT fontChanged();
    // The grid takes the new cell size, and the remote hears of it through the handle.
    resizeModel();
    updateOverlay();
}

TerminalView::~TerminalView()
{
    *m_alive = false;
    // The model is shared and may outlive the view, so its handler is cleared here to stop it from
    // calling back into this view.
    if (m_model)
        m_model->setDamageHandler({});
}

void TerminalView::setTerminal(TerminalModelHandle* handle)
{
    if (m_handle == handle)
        return;
    // The old model's handler is dropped first, so its output no longer schedules frames here.
    if (m_model)
        m_model->setDamageHandler({});
    m_handle = handle;
    // A null handle leaves m_model null, and attachModel then returns at once.
    m_model = handle ? handle->model() : nullptr;
    attachModel();
    Q_EMIT terminalChanged();
}

void TerminalView::attachModel()
{
    if (!m_model)
        return;
    // Called on whatever thread fed the model: only a queued call crosses to the view. Fed on the view's
    // own thread, the frame is asked for at once: it then comes at the next turn of the event loop, not
    // after the slice of output that is being parsed and one more.
    std::weak_ptr<bool> alive = m_alive;
    QPointer<TerminalView> self(this);
    const QThread* viewThread = thread();
    m_model->setDamageHandler([alive, self, viewThread] {
        if (alive.expired())
            return;
        if (QThread::currentThread() == viewThread) {
            if (self)
                self->scheduleFrame();
            return;
        }
        // With self as the context object, the lambda runs on the view's thread. self is checked
        // again there, because the view may be deleted before the queued call runs.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->scheduleFrame();
            },
            Qt::QueuedConnection);
    });
    // Gives the new model the view's grid size before its first frame.
    resizeModel();
    scheduleFrame();
    // Another model's rows are on screen: all of them go. (A plain update() would be narrowed to the damaged
    // rows by the row updates that the next polish adds before the frame.)
    update(boundingRect().toAlignedRect());
}

void TerminalView::scheduleFrame()
{
    polish();
}

void TerminalView::resizeModel()
{
    const int columns = std::max(1, int(std::floor(width() / m_cellWidth)));
    const int rows = std::max(1, int(std::floor(height() / m_cellHeight)));
    // A collapsed item (zero or negative size) changes nothing, so the model is not shrunk to 1×1.
    // Otherwise, for example, width 800 with 7.8 px cells gives floor(102.56) = 102 columns.
    if (width() <= 0 || height() <= 0)
        return;
    if (columns != m_columns || rows != m_rows) {
        m_columns = columns;
        m_rows = rows;
        Q_EMIT gridSizeChanged();
    }
    if (m_handle) {
        // A new width re-wraps the lines and numbers them anew: the selection and the line at the top
        // are carried across as places in the text.
        const Kept kept = keepThroughResize(m_model->read());
        m_handle->resize(m_rows, m_columns);
        restoreAfterResize(m_model->read(), kept);
    }
    update();
}

void TerminalView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only a change of size re-grids; moving the item does not.
    if (newGeometry.size() != oldGeometry.size())
        resizeModel();
}

QRectF TerminalView::rowRect(int row) const
{
    return QRectF(0, row * m_cellHeight, width(), m_cellHeight);
}

void TerminalView::updatePolish()
{
    if (!m_model)
        return;
    TerminalDamage damage;
    int cursorRow = 0;
    {
        // The reader lives only inside this block, so the model's lock is released before the
        // signals and updates below run.
        auto reader = m_model->read();
        damage = reader.takeDamage();
        cursorRow = reader.cursorRow();
        followAnchor(reader);
        updateBlinking(reader, std::min(m_scrollOffset, reader.scrollbackLines()));
    }
    Q_EMIT repaintRequested();
    if (damage.any())
        Q_EMIT contentChanged();
    updateOverlay();
    // Damaged rows count screen rows, and these match view rows only at offset 0. Scrolling,
    // resizing, a mode change, or being scrolled back therefore repaints the whole item.
    if (damage.all || damage.scrolled != 0 || damage.resized || damage.modes || m_scrollOffset != 0) {
        update();
    } else {
        for (int row = 0; row < int(damage.rows.size()); ++row) {
            if (damage.rows[size_t(row)])
                update(rowRect(row).toAlignedRect());
        }
        // A moved cursor repaints both the row it left and the row it is on. m_lastCursorRow is -1
        // before the first polish.
        if (damage.cursor) {
            if (m_lastCursorRow >= 0)
                update(rowRect(m_lastCursorRow).toAlignedRect());
            update(rowRect(cursorRow).toAlignedRect());
        }
    }
    m_lastCursorRow = cursorRow;
}

TerminalView::Cell TerminalView::cellAt(QPointF position) const
{
    Cell cell;
    // int() truncates toward zero and the clamp covers the rest: points above or below the item
    // map to the first or last row.
    cell.row = std::clamp(int(position.y() / m_cellHeight), 0, std::max(0, m_rows - 1));
    cell.column = std::clamp(int(position.x() / m_cellWidth), 0, std::max(0, m_columns - 1));
    return cell;
}

void TerminalView::setScrollOffset(int offset)
{
    if (!m_model)
        return;
    {
        auto reader = m_model->read();
        offset = std::clamp(offset, 0, reader.scrollbackLines());
        // Records the absolute line now at the top, which followAnchor keeps there as output
        // arrives. For example, offset 5 stores lineNumber(-5).
        m_topLine = reader.lineNumber(-offset);
    }
    if (setIfChanged(this, m_scrollOffset, offset, &TerminalView::scrollOffsetChanged)) {
        update();
        polish(); // other rows are shown, with or without blinking text
        updateOverlay();
    }
}

void TerminalView::setFindMatches(std::shared_ptr<const std::vector<TerminalTextRange>> matches, int current)
{
    m_findMatches = std::move(matches);
    // A current index is kept only together with a list.
    m_currentMatch = m_findMatches ? current : -1;
    updateOverlay();
}

void TerminalView::revealLine(qint64 line)
{
    if (!m_model)
        return;
    int row = 0;
    {
        auto reader = m_model->read();
        row = reader.rowOfLineNumber(line);
    }
    // For example, with 24 rows, offset 0 and the line at row -40, viewRow is -40, so the offset
    // becomes 8 - (-40) = 48 and the line is shown at view row 8.
    const int viewRow = row + m_scrollOffset;
    if (viewRow >= 0 && viewRow < m_rows)
        return;
    // Shown a third of the way down, with some of what comes before it.
    setScrollOffset(m_rows / 3 - row);
}

void TerminalView::updateOverlay()
{
    // The overlay stays hidden, and costs nothing, unless there are matches or a hovered link.
    const bool shown = (m_findMatches && !m_findMatches->empty()) || m_hoveredLink;
    m_overlay->setVisible(shown);
    if (shown)
        m_overlay->update();
}

void TerminalView::followAnchor(const TerminalModel::Reader& reader)
{
    if (m_scrollOffset == 0)
        return; // at the bottom, the view follows the output
    // The line at the top stays there; once it has left the scrollback, the oldest line takes its place.
    const int scrollback = reader.scrollbackLines();
    const int row = reader.rowOfLineNumber(m_topLine);
    // For example, with 100 lines of scrollback, a top line now at row -30 gives offset 30. A line
    // pushed beyond row -100 gives 100, the oldest line. m_topLine is then read again because the
    // line at that offset may differ.
    const int offset = row < -scrollback ? scrollback : std::clamp(-row, 0, scrollback);
    m_topLine = reader.lineNumber(-offset);
    setIfChanged(this, m_scrollOffset, offset, &TerminalView::scrollOffsetChanged);
}

QRectF TerminalView::scrollbarThumb() const
{
    if (!m_model || m_scrollOffset == 0)
        return QRectF();
    return thumbFor(m_model->read().scrollbackLines());
}

QRectF TerminalView::thumbFor(int scrollback) const
{
    if (m_scrollOffset == 0 || scrollback <= 0)
        return QRectF();
    // For example, height 480, 24 rows and 216 lines of scrollback make a 48 px thumb. Offset 216
    // puts it at the top (0); offset 108 puts it at 432 × 108 / 216 = 216.
    const qreal total = scrollback + m_rows;
    const qreal thumbHeight = std::max<qreal>(m_cellHeight, height() * m_rows / total);
    const qreal top = (height() - thumbHeight) * (scrollback - m_scrollOffset) / scrollback;
    return QRectF(width() - scrollbarWidth, top, scrollbarWidth, thumbHeight);
}

void TerminalView::clearScrollback()
{
    if (!m_model)
        return;
    m_model->clearScrollback();
    // Back at the bottom: there is nothing left above the screen to show.
    setScrollOffset(0);
    scheduleFrame();
}

void TerminalView::resetViewportForInput()
{
    setScrollOffset(0);
}

QString TerminalView::visibleText() const
{
    if (!m_model)
        return QString();
    auto reader = m_model->read();
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    QStringList lines;
    // Negative model rows are scrollback: with offset 3, view row 0 reads row -3.
    for (int row = 0; row < reader.rows(); ++row)
        lines.append(QString::fromStdString(reader.rowText(row - offset)));
    return lines.join(QLatin1Char('\n'));
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusInEvent(event);
    if (m_model)
        m_model->focusChanged(true);
    update();
    polish(); // the cursor blinks only while the view has focus
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusOutEvent(event);
    m_ctrlHeld = false; // its release goes elsewhere
    // An empty modifier set clears the link underline.
    hoverLink(m_hoverPoint, {});
    if (m_model)
        m_model->focusChanged(false);
    update();
    polish();
}

void TerminalView::scrollLines(int lines, unsigned modifiers)
{
    if (!m_model)
        return;
    bool alternate = false;
    bool reporting = false;
    {
        auto reader = m_model->read();
        alternate = reader.altScreen();
        reporting = reader.mouseReporting();
    }
    // Outside the alternate screen the wheel scrolls the scrollback. On the alternate screen each
    // line becomes a press of button 4 (up) or 5 (down) while the server reports the mouse, and an
    // Up or Down key otherwise.
    if (!alternate) {
        setScrollOffset(m_scrollOffset + lines);
        return;
    }
    const int count = std::abs(lines);
    for (int i = 0; i < count; ++i) {
        if (reporting)
            m_model->mouseButton(lines > 0 ? 4 : 5, true, modifiers);
        else
            m_model->sendKey(lines > 0 ? TerminalModel::Key::Up : TerminalModel::Key::Down);
    }
}

void TerminalView::setBoldIsBright(bool on)
{
    if (setIfChanged(this, m_boldIsBright, on, &TerminalView::boldIsBrightChanged))
        update();
}

bool TerminalView::blinking() const
{
    return m_blinkTimer->isActive();
}

void TerminalView::updateBlinking(const TerminalModel::Reader& reader, int offset)
{
    m_blinkRows.clear();
    // The blink rows are rebuilt on every polish; a row counts once it holds one non-empty
    // blinking cell.
    const bool allowed = TerminalSettings::blinkingAllowed();
    if (allowed) {
        for (int viewRow = 0; viewRow < m_rows; ++viewRow) {
            const TerminalLine* line = reader.line(viewRow - offset);
            if (!line)
                continue;
            const int width = line->width();
            for (int col = 0; col < width; ++col) {
                const TerminalCell cell = line->cell(col);
                if ((cell.attrs & TerminalAttr::Blink) && !cell.isEmpty()) {
                    m_blinkRows.push_back(viewRow);
                    break;
                }
            }
        }
    }
    // The cursor blinks only while the view has focus.
    const bool cursorBlinks = allowed && reader.cursorBlink() && reader.cursorVisible() && hasActiveFocus();
    const bool needed = !m_blinkRows.empty() || cursorBlinks;
    // No change in timer state means no start, no stop and no signal.
    if (needed == m_blinkTimer->isActive())
        return;
    if (needed) {
        m_blinkTimer->start();
    } else {
        m_blinkTimer->stop();
        // Stopping in the hidden half would otherwise leave blinking text and the cursor undrawn.
        if (m_blinkHidden) {
            m_blinkHidden = false;
            update();
        }
    }
    Q_EMIT blinkingChanged();
}

void TerminalView::blinkTick()
{
    m_blinkHidden = !m_blinkHidden;
    for (const int row : m_blinkRows)
        update(rowRect(row).toAlignedRect());
    if (m_model) {
        // The model's cursor row plus the offset gives its view row; a cursor scrolled out of view
        // is skipped.
        const int cursorRow = m_model->read().cursorRow() + m_scrollOffset;
        if (cursorRow >= 0 && cursorRow < m_rows)
            update(rowRect(cursorRow).toAlignedRect());
    }
}
