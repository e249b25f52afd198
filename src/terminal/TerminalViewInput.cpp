// Input: keys, input-method text, mouse buttons and the wheel.

#include "TerminalView.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>

namespace {

unsigned modifiersOf(Qt::KeyboardModifiers mods)
{
    unsigned out = TerminalModel::NoModifier;
    if (mods & Qt::ShiftModifier)
        out |= TerminalModel::Shift;
    if (mods & Qt::AltModifier)
        out |= TerminalModel::Alt;
    if (mods & Qt::ControlModifier)
        out |= TerminalModel::Ctrl;
    return out;
}

bool specialKey(int key, TerminalModel::Key* out)
{
    using K = TerminalModel::Key;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        *out = K::Enter;
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        *out = K::Tab;
        return true;
    case Qt::Key_Backspace:
        *out = K::Backspace;
        return true;
    case Qt::Key_Escape:
        *out = K::Escape;
        return true;
    case Qt::Key_Up:
        *out = K::Up;
        return true;
    case Qt::Key_Down:
        *out = K::Down;
        return true;
    case Qt::Key_Left:
        *out = K::Left;
        return true;
    case Qt::Key_Right:
        *out = K::Right;
        return true;
    case Qt::Key_Insert:
        *out = K::Insert;
        return true;
    case Qt::Key_Delete:
        *out = K::Delete;
        return true;
    case Qt::Key_Home:
        *out = K::Home;
        return true;
    case Qt::Key_End:
        *out = K::End;
        return true;
    case Qt::Key_PageUp:
        *out = K::PageUp;
        return true;
    case Qt::Key_PageDown:
        *out = K::PageDown;
        return true;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        *out = K(int(K::F1) + (key - Qt::Key_F1));
        return true;
    }
    return false;
}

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
    // Every key is the terminal's while it has focus: no application shortcut takes one away.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QQuickPaintedItem::event(event);
}

bool TerminalView::handleShortcut(QKeyEvent* event)
{
    const auto mods =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_C) {
        copySelection();
        return true;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_V) {
        pasteClipboard();
        return true;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_A) {
        selectScreen();
        return true;
    }
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Back) { // the system's back action belongs to the screen
        event->ignore();
        return;
    }
    event->accept();
    if (handleShortcut(event))
        return;
    if (!m_model)
        return;
    sendKeyEvent(event);
}

void TerminalView::sendKeyEvent(QKeyEvent* event)
{
    const unsigned mods = modifiersOf(event->modifiers());
    TerminalModel::Key key;
    if (specialKey(event->key(), &key)) {
        resetViewportForInput();
        m_model->sendKey(key, event->key() == Qt::Key_Backtab ? mods | TerminalModel::Shift : mods);
        return;
    }
    // With Ctrl the event's text is already a control character, so the key decides. Ctrl with a letter,
    // @ [ \ ] ^ _ or space is the C0 control character of the key, as terminals have always sent it (ESC in
    // front with Alt); other keys with Ctrl go to libvterm, which encodes them as CSI u.
    if ((mods & TerminalModel::Ctrl) && event->key() >= 0x20 && event->key() < 0x7F) {
        const int key = event->key();
        resetViewportForInput();
        if ((key >= Qt::Key_At && key <= Qt::Key_Underscore) || key == Qt::Key_Space) {
            const char c = char(key & 0x1F);
            m_model->sendText(std::string_view(&c, 1), mods & TerminalModel::Alt);
        } else {
            const char c = char(QChar(key).toLower().unicode());
            m_model->sendText(std::string_view(&c, 1), mods & ~TerminalModel::Shift);
        }
        return;
    }
    const QString text = event->text();
    if (text.isEmpty())
        return;
    resetViewportForInput();
    const QByteArray utf8 = text.toUtf8();
    if (text.size() == 1 && text.at(0).unicode() < 0x20) {
        m_model->sendText(std::string_view(utf8.constData(), size_t(utf8.size())), TerminalModel::NoModifier);
        return;
    }
    // Shift is part of the character already.
    m_model->sendText(std::string_view(utf8.constData(), size_t(utf8.size())), mods & TerminalModel::Alt);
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
        const QByteArray utf8 = event->commitString().toUtf8();
        m_model->sendText(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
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
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
    if (!m_model)
        return;
    const Cell cell = cellAt(event->position());
    const bool reporting = m_model->read().mouseReporting();
    if (reporting && !(event->modifiers() & Qt::ShiftModifier)) {
        m_mouseReported = true;
        m_lastMouseButton = buttonNumber(event->button());
        const unsigned mods = modifiersOf(event->modifiers());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, mods);
        m_model->mouseButton(m_lastMouseButton, true, mods);
        return;
    }
    m_mouseReported = false;
    m_lastMouseButton = buttonNumber(event->button());
    if (event->button() != Qt::LeftButton)
        return;
    {
        auto reader = m_model->read();
        const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
        m_anchorLine = m_endLine = reader.lineNumber(cell.row - offset);
    }
    m_anchorColumn = m_endColumn = cell.column;
    const bool had = hasSelection();
    m_hasSelection = false;
    m_selecting = false;
    if (had)
        Q_EMIT selectionChanged();
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_model)
        return;
    const Cell cell = cellAt(event->position());
    if (m_mouseReported) {
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, modifiersOf(event->modifiers()));
        return;
    }
    // Move events come only while a press of ours is held (hovering arrives as hover events).
    if (m_lastMouseButton != 1)
        return;
    auto reader = m_model->read();
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    m_endLine = reader.lineNumber(cell.row - offset);
    m_endColumn = cell.column + 1;
    if (!m_selecting) {
        m_selecting = true;
        // The anchor's own cell belongs to the selection when dragging to the right or down.
        Q_EMIT selectionChanged();
    }
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_model)
        return;
    if (m_mouseReported) {
        const Cell cell = cellAt(event->position());
        const unsigned mods = modifiersOf(event->modifiers());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, mods);
        m_model->mouseButton(buttonNumber(event->button()), false, mods);
        m_mouseReported = false;
        return;
    }
    if (m_selecting) {
        m_selecting = false;
        m_hasSelection = !(m_anchorLine == m_endLine && m_anchorColumn == m_endColumn);
        Q_EMIT selectionChanged();
    }
}

void TerminalView::hoverMoveEvent(QHoverEvent* event)
{
    if (m_model && m_model->read().mouseMode() == TerminalModel::MouseMode::Move) {
        const Cell cell = cellAt(event->position());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, modifiersOf(event->modifiers()));
    }
    QQuickPaintedItem::hoverMoveEvent(event);
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // Pixel distance when the device gives one, else three lines per notch.
    qreal lines = 0;
    if (!event->pixelDelta().isNull())
        lines = event->pixelDelta().y() / m_cellHeight;
    else
        lines = event->angleDelta().y() / 120.0 * 3;
    lines += m_wheelRemainder;
    const int whole = int(lines);
    m_wheelRemainder = lines - whole;
    if (whole != 0 && m_model) {
        const Cell cell = cellAt(event->position());
        m_model->mouseMove(cell.row - m_scrollOffset, cell.column, modifiersOf(event->modifiers()));
        scrollLines(whole, modifiersOf(event->modifiers()));
    }
}
