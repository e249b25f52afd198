// Input: keys, input-method text, mouse buttons and the wheel.

#include "TerminalView.h"
#include "terminal/TerminalKeys.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// These are the button numbers given to the model; scrollLines uses 4 and 5 for the wheel, and 0
// stands for any other button.
int buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}
} // namespace

bool TerminalView::event(QEvent* event)
{
    // Every key is the terminal's while it has focus, except the few that the app and the screen take
    // (tabs, lock, quit).
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ignoring the override lets the app's shortcut run. Accepting it delivers the key to
        // keyPressEvent instead of to a window shortcut.
        if (TerminalKeys::isAppShortcut(key->key(), key->modifiers())) {
            event->ignore();
            return false;
        }
        event->accept();
        return true;
    }
    return QQuickPaintedItem::event(event);
}

bool TerminalView::handleShortcut(QKeyEvent* event)
{
    using Command = TerminalKeys::Command;
    // None leaves the key to the terminal. Each other command is handled here, and its key is not
    // sent.
    switch (TerminalKeys::command(event->key(), event->modifiers())) {
    case Command::None:
        return false;
    case Command::Copy:
        copySelection();
        break;
    case Command::Paste:
        pasteClipboard();
        break;
    case Command::SelectAll:
        selectAll();
        break;
    case Command::ScrollPageUp:
        // A page is one row less than the grid, leaving a line of overlap: 24 rows scroll 23. A
        // one-row grid still scrolls 1.
        setScrollOffset(m_scrollOffset + std::max(1, m_rows - 1));
        break;
    case Command::ScrollPageDown:
        setScrollOffset(m_scrollOffset - std::max(1, m_rows - 1));
        break;
    case Command::ScrollToTop:
        // setScrollOffset clamps this to the scrollback, which is its top.
        setScrollOffset(std::numeric_limits<int>::max());
        break;
    case Command::ScrollToBottom:
        setScrollOffset(0);
        break;
    case Command::Find:
        requestFind();
        break;
    case Command::ZoomIn:
        setFontSize(m_fontSize + 1);
        break;
    case Command::ZoomOut:
        setFontSize(m_fontSize - 1);
        break;
    case Command::ZoomReset:
        setFontSize(fontPixelSize);
        break;
    }
    return true;
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Back) { // the system's back action belongs to the screen
        event->ignore();
        return;
    }
    event->accept();
    // Ctrl's own press may not carry Ctrl among its modifiers, so it is added to show the link
    // under the mouse at once.
    if (event->key() == Qt::Key_Control) {
        m_ctrlHeld = true;
        hoverLink(m_hoverPoint, event->modifiers() | Qt::ControlModifier);
    }
    // Shortcuts work even without a model.
    if (handleShortcut(event) || !m_model)
        return;
    // The view returns to the bottom only when send reports true.
    if (TerminalKeys::send(*m_model, event->key(), event->modifiers(), event->text()))
        resetViewportForInput();
}

void TerminalView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control) {
        m_ctrlHeld = false;
        hoverLink(m_hoverPoint, event->modifiers() & ~Qt::ControlModifier);
    }
    QQuickPaintedItem::keyReleaseEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    event->accept();
    if (!m_model)
        return;
    // The input buffer is kept primed with two spaces: a deletion before the cursor is a backspace.
    if (event->replacementStart() < 0 && event->replacementLength() > 0) {
        for (int i = 0; i < event->replacementLength(); ++i)
            m_model->sendKey(TerminalModel::Key::Backspace);
    }
    if (!event->commitString().isEmpty()) {
        resetViewportForInput();
        // Committed text goes to the model as UTF-8.
        const QByteArray utf8 = event->commitString().toUtf8();
        m_model->sendText(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    // The preedit is repainted only when it changes.
    if (m_preedit != event->preeditString()) {
        m_preedit = event->preeditString();
        update();
    }
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                   Qt::ImhSensitiveData | Qt::ImhPreferLatin);
    case Qt::ImEnterKeyType:
        return int(Qt::EnterKeyReturn);
    case Qt::ImSurroundingText:
        // Two spaces with the cursor and anchor after them leave the input method something before
        // the cursor to delete; inputMethodEvent turns that into Backspaces.
        return QStringLiteral("  ");
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 2;
    case Qt::ImFont:
        return m_fonts[0];
    case Qt::ImCursorRectangle: {
        if (!m_model)
            return QRectF();
        auto reader = m_model->read();
        // The cursor rectangle is placed in view coordinates, scroll offset included, so the input
        // method's popup sits at the cursor.
        return QRectF(reader.cursorColumn() * m_cellWidth,
                      (reader.cursorRow() + m_scrollOffset) * m_cellHeight, m_cellWidth, m_cellHeight);
    }
    case Qt::ImReadOnly:
        return false;
    default:
        return QQuickPaintedItem::inputMethodQuery(query);
    }
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    // Focus moves here first, so keys follow the click.
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
    if (!m_model)
        return;
    // Ctrl+click on a link opens it, whoever else wants the click.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
        openLinkAt(event->position()))
        return;
    const Cell cell = cellAt(event->position());
    const bool reporting = m_model->read().mouseReporting();
    // Shift keeps the press local, so text can be selected while the server reports the mouse.
    if (reporting && !(event->modifiers() & Qt::ShiftModifier)) {
        m_mouseReported = true;
        m_lastMouseButton = buttonNumber(event->button());
        const unsigned mods = TerminalKeys::modelModifiers(event->modifiers());
        // The motion comes first, so the server has the press at this cell. Model rows are view
        // rows minus the scroll offset.
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, mods);
        m_model->mouseButton(m_lastMouseButton, true, mods);
        return;
    }
    m_mouseReported = false;
    m_lastMouseButton = buttonNumber(event->button());
    const QPointF point = event->position();
    switch (event->button()) {
    case Qt::MiddleButton:
        pasteSelection();
        return;
    case Qt::RightButton:
        Q_EMIT contextMenuRequested(point);
        return;
    case Qt::LeftButton:
        break;
    default:
        return;
    }
    // Any press in the scrollbar's column counts, not only one on the thumb. A press on the thumb
    // keeps the point held; elsewhere the thumb is centred on the pointer.
    if (const QRectF thumb = scrollbarThumb(); !thumb.isEmpty() && point.x() >= thumb.left()) {
        m_draggingScrollbar = true;
        m_scrollbarGrab = thumb.contains(point) ? point.y() - thumb.top() : thumb.height() / 2;
        dragScrollbar(point.y());
        return;
    }
    // Presses in a row at one place count up: a cell, then a word, then the whole line.
    const QStyleHints* hints = QGuiApplication::styleHints();
    const qint64 time = qint64(event->timestamp());
    const bool again = m_clicks > 0 && time - m_lastPressTime <= hints->mouseDoubleClickInterval() &&
                       (point - m_lastPressPoint).manhattanLength() <= hints->startDragDistance();
    // The count cycles: a third press in a row gives 3 % 3 + 1 = 1, back to a single cell.
    m_clicks = again ? m_clicks % 3 + 1 : 1;
    m_lastPressTime = time;
    m_lastPressPoint = point;
    const Unit unit = m_clicks == 1 ? Unit::Cell : m_clicks == 2 ? Unit::Word : Unit::Line;
    Position at;
    {
        auto reader = m_model->read();
        at = positionAt(reader, point);
    }
    m_dragPoint = point;
    // Shift extends the existing selection instead of starting a new one.
    startSelection(at, unit, event->modifiers() & Qt::ShiftModifier);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press before it counted the click; a reported double click is two presses for the server.
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_model)
        return;
    // For a reported press, motion goes to the server and never selects.
    if (m_mouseReported) {
        const Cell cell = cellAt(event->position());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column,
                           TerminalKeys::modelModifiers(event->modifiers()));
        return;
    }
    if (m_draggingScrollbar) {
        dragScrollbar(event->position().y());
        return;
    }
    // Move events come only while a press of ours is held (hovering arrives as hover events).
    if (!m_selecting)
        return;
    m_dragPoint = event->position();
    extendSelection(m_dragPoint);
    // Beyond the top or bottom edge the view scrolls on its own while the mouse stays there.
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= height();
    // The first step comes at once; the timer then repeats it every autoScrollIntervalMs.
    if (outside && !m_autoScroll->isActive()) {
        autoScroll();
        m_autoScroll->start();
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_model)
        return;
    if (m_mouseReported) {
        const Cell cell = cellAt(event->position());
        const unsigned mods = TerminalKeys::modelModifiers(event->modifiers());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, mods);
        m_model->mouseButton(buttonNumber(event->button()), false, mods);
        m_mouseReported = false;
        return;
    }
    // Any release ends a scrollbar drag; only a left release finishes a selection.
    m_draggingScrollbar = false;
    if (m_selecting && event->button() == Qt::LeftButton)
        finishSelection();
}

void TerminalView::dragScrollbar(qreal y)
{
    const QRectF thumb = scrollbarThumb();
    int scrollback = 0;
    {
        auto reader = m_model->read();
        scrollback = reader.scrollbackLines();
    }
    const qreal track = height() - thumb.height();
    if (track <= 0 || scrollback <= 0)
        return;
    // For example, height 480 and a 48 px thumb leave a 432 px track. y - grab = 216 gives 0.5, so
    // with 216 lines of scrollback the offset is 216 - 108 = 108.
    const qreal fraction = std::clamp((y - m_scrollbarGrab) / track, 0.0, 1.0);
    // Dragged to the very bottom, the view is back at the screen (and the scrollbar goes).
    setScrollOffset(scrollback - int(std::lround(fraction * scrollback)));
}

void TerminalView::hoverMoveEvent(QHoverEvent* event)
{
    m_hoverPoint = event->position();
    m_hovering = true;
    // Ctrl counts when either the hover event or the view's own key events report it.
    hoverLink(m_hoverPoint, event->modifiers() | (m_ctrlHeld ? Qt::ControlModifier : Qt::NoModifier));
    // In Move mode the server also hears of motion with no button pressed.
    if (m_model && m_model->read().mouseMode() == TerminalModel::MouseMode::Move) {
        const Cell cell = cellAt(event->position());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column,
                           TerminalKeys::modelModifiers(event->modifiers()));
    }
    QQuickPaintedItem::hoverMoveEvent(event);
}

void TerminalView::hoverLeaveEvent(QHoverEvent* event)
{
    m_hovering = false;
    hoverLink(m_hoverPoint, {});
    QQuickPaintedItem::hoverLeaveEvent(event);
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // Pixel distance when the device gives one, else three lines per notch.
    qreal lines = 0;
    // For example, one 120-unit notch gives 3 lines. A 10 px pixel delta with 15.6 px cells gives
    // 0.64 lines, which waits in m_wheelRemainder until whole lines add up. Truncation keeps
    // negative remainders too.
    if (!event->pixelDelta().isNull())
        lines = event->pixelDelta().y() / m_cellHeight;
    else
        lines = event->angleDelta().y() / 120.0 * 3;
    lines += m_wheelRemainder;
    const int whole = int(lines);
    m_wheelRemainder = lines - whole;
    if (whole != 0 && m_model) {
        const Cell cell = cellAt(event->position());
        // The pointer's cell goes first, so reported wheel presses land where the pointer is.
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column,
                           TerminalKeys::modelModifiers(event->modifiers()));
        scrollLines(whole, TerminalKeys::modelModifiers(event->modifiers()));
    }
}
