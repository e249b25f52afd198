#include "TerminalView.h"

#include "core/SetIfChanged.h"
#include "terminal/model/TerminalTheme.h"

#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QColor argb(uint32_t value)
{
    return QColor::fromRgba(value);
}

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

// The glyph of a cell as text.
QString glyphText(const TerminalLine& line, int column)
{
    char32_t chars[TerminalLine::kMaxCharsPerCell];
    const int count = line.glyph(column, chars);
    return QString::fromUcs4(chars, count);
}

} // namespace

QStringList TerminalView::fontFamilies()
{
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

QFont TerminalView::terminalFont()
{
    QFont font;
    font.setFamilies(fontFamilies());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(fontPixelSize);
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
    setFillColor(argb(TerminalTheme::standard().background));
    setActiveFocusOnTab(false);

    m_fonts[0] = terminalFont();
    m_fonts[1] = m_fonts[0];
    m_fonts[1].setBold(true);
    m_fonts[2] = m_fonts[0];
    m_fonts[2].setItalic(true);
    m_fonts[3] = m_fonts[1];
    m_fonts[3].setItalic(true);
    const QFontMetricsF metrics(m_fonts[0]);
    m_cellWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_cellHeight = fontPixelSize * lineHeightFactor;
    m_ascent = (m_cellHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
}

TerminalView::~TerminalView()
{
    *m_alive = false;
    if (m_model)
        m_model->setDamageHandler({});
}

void TerminalView::setTerminal(TerminalModelHandle* handle)
{
    if (m_handle == handle)
        return;
    if (m_model)
        m_model->setDamageHandler({});
    m_handle = handle;
    m_model = handle ? handle->model() : nullptr;
    attachModel();
    Q_EMIT terminalChanged();
}

void TerminalView::attachModel()
{
    if (!m_model)
        return;
    // Called on whatever thread fed the model: only a queued call crosses to the view.
    std::weak_ptr<bool> alive = m_alive;
    QPointer<TerminalView> self(this);
    m_model->setDamageHandler([alive, self] {
        if (alive.expired())
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->scheduleFrame();
            },
            Qt::QueuedConnection);
    });
    resizeModel();
    scheduleFrame();
    update();
}

void TerminalView::scheduleFrame()
{
    polish();
}

void TerminalView::resizeModel()
{
    const int columns = std::max(1, int(std::floor(width() / m_cellWidth)));
    const int rows = std::max(1, int(std::floor(height() / m_cellHeight)));
    if (width() <= 0 || height() <= 0)
        return;
    if (columns != m_columns || rows != m_rows) {
        m_columns = columns;
        m_rows = rows;
        Q_EMIT gridSizeChanged();
    }
    if (m_model)
        m_model->resize(m_rows, m_columns);
    update();
}

void TerminalView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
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
        auto reader = m_model->read();
        damage = reader.takeDamage();
        cursorRow = reader.cursorRow();
        if (m_scrollOffset > reader.scrollbackLines())
            m_scrollOffset = reader.scrollbackLines();
    }
    Q_EMIT repaintRequested();
    if (damage.all || damage.scrolled != 0 || damage.resized || damage.modes || m_scrollOffset != 0) {
        update();
    } else {
        for (int row = 0; row < int(damage.rows.size()); ++row) {
            if (damage.rows[size_t(row)])
                update(rowRect(row).toAlignedRect());
        }
        if (damage.cursor) {
            if (m_lastCursorRow >= 0)
                update(rowRect(m_lastCursorRow).toAlignedRect());
            update(rowRect(cursorRow).toAlignedRect());
        }
    }
    m_lastCursorRow = cursorRow;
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

    auto reader = m_model->read();
    const bool reversed = reader.reverseVideo();
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    qint64 selStartLine = m_anchorLine, selEndLine = m_endLine;
    int selStartCol = m_anchorColumn, selEndCol = m_endColumn;
    if (selStartLine > selEndLine || (selStartLine == selEndLine && selStartCol > selEndCol)) {
        std::swap(selStartLine, selEndLine);
        std::swap(selStartCol, selEndCol);
    }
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
                const int from = number == selStartLine ? selStartCol : 0;
                const int to = number == selEndLine ? selEndCol : m_columns;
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
}

TerminalView::Cell TerminalView::cellAt(QPointF position) const
{
    Cell cell;
    cell.row = std::clamp(int(position.y() / m_cellHeight), 0, std::max(0, m_rows - 1));
    cell.column = std::clamp(int(position.x() / m_cellWidth), 0, std::max(0, m_columns - 1));
    return cell;
}

void TerminalView::setScrollOffset(int offset)
{
    offset = std::max(0, offset);
    if (m_model)
        offset = std::min(offset, m_model->read().scrollbackLines());
    if (setIfChanged(this, m_scrollOffset, offset, &TerminalView::scrollOffsetChanged))
        update();
}

void TerminalView::resetViewportForInput()
{
    setScrollOffset(0);
}

// --- selection and clipboard ---

QString TerminalView::selectedText() const
{
    if (!m_model || !hasSelection())
        return QString();
    const std::string text = m_model->read().text(m_anchorLine, m_anchorColumn, m_endLine, m_endColumn);
    return QString::fromStdString(text);
}

void TerminalView::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    clearSelection();
    if (text.isEmpty() || !m_model)
        return;
    resetViewportForInput();
    const QByteArray utf8 = text.toUtf8();
    m_model->paste(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void TerminalView::selectScreen()
{
    if (!m_model)
        return;
    auto reader = m_model->read();
    m_anchorLine = reader.lineNumber(0);
    m_anchorColumn = 0;
    m_endLine = reader.lineNumber(reader.rows() - 1);
    m_endColumn = reader.columns();
    m_hasSelection = true;
    m_selecting = false;
    Q_EMIT selectionChanged();
    update();
}

void TerminalView::clearSelection()
{
    if (!m_hasSelection && !m_selecting)
        return;
    m_hasSelection = m_selecting = false;
    Q_EMIT selectionChanged();
    update();
}

void TerminalView::selectCells(int fromRow, int fromColumn, int toRow, int toColumn)
{
    if (!m_model)
        return;
    auto reader = m_model->read();
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    m_anchorLine = reader.lineNumber(fromRow - offset);
    m_anchorColumn = fromColumn;
    m_endLine = reader.lineNumber(toRow - offset);
    m_endColumn = toColumn + 1;
    m_hasSelection = true;
    Q_EMIT selectionChanged();
    update();
}

QString TerminalView::visibleText() const
{
    if (!m_model)
        return QString();
    auto reader = m_model->read();
    const int offset = std::min(m_scrollOffset, reader.scrollbackLines());
    QStringList lines;
    for (int row = 0; row < reader.rows(); ++row)
        lines.append(QString::fromStdString(reader.rowText(row - offset)));
    return lines.join(QLatin1Char('\n'));
}

// --- keys ---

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

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusInEvent(event);
    if (m_model)
        m_model->focusChanged(true);
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusOutEvent(event);
    if (m_model)
        m_model->focusChanged(false);
    update();
}

// --- mouse ---

namespace {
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

// Positive: towards older lines (up).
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
