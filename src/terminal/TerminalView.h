#pragma once

#include "terminal/TerminalLogicalLine.h"
#include "terminal/model/TerminalModel.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class TerminalViewOverlay;

// A terminal model handed from a screen controller to its TerminalView in QML. The view sizes the model
// through it, so the controller hears of every new size (and passes it on to the remote end).
class TerminalModelHandle : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit TerminalModelHandle(std::shared_ptr<TerminalModel> model, QObject* parent = nullptr)
        : QObject(parent), m_model(std::move(model))
    {
    }
    const std::shared_ptr<TerminalModel>& model() const { return m_model; }

    void resize(int rows, int columns)
    {
        m_model->resize(rows, columns);
        Q_EMIT resized();
    }

Q_SIGNALS:
    void resized();

private:
    std::shared_ptr<TerminalModel> m_model;
};

// A place in the text that survives re-wrapping: a logical line (counted from the oldest kept line) and a
// cell offset in it.
struct TerminalTextPlace
{
    int logical = -1;
    int offset = 0;
};

// Draws a terminal model and turns keys, input-method text, mouse and selection into input for it.
//
// Output reaches the model on any thread; the model reports damage once until it is taken, and the view
// then polishes once before the next frame: it takes the damage under the model's short lock and asks
// for a repaint of the damaged rows only. Painting reads the rows under the same lock. So a flood of
// output costs one repaint per frame, whatever its size.
//
// The view sets the model's size (through the handle) from its own pixel size and the cell size. The
// presses that never reach the server are TerminalKeys::command()'s (copy, paste, select all, scrolling);
// the model brackets a paste when the server turned bracketed paste on.
class TerminalView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TerminalModelHandle* terminal READ terminal WRITE setTerminal NOTIFY terminalChanged)
    Q_PROPERTY(int columns READ columns NOTIFY gridSizeChanged)
    Q_PROPERTY(int rows READ rows NOTIFY gridSizeChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontChanged)
    Q_PROPERTY(qreal cellWidth READ cellWidth NOTIFY fontChanged)
    Q_PROPERTY(qreal cellHeight READ cellHeight NOTIFY fontChanged)
    Q_PROPERTY(QString hoveredLink READ hoveredLink NOTIFY hoveredLinkChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(int scrollOffset READ scrollOffset NOTIFY scrollOffsetChanged)
    Q_PROPERTY(bool scrollbarShown READ scrollbarShown NOTIFY scrollOffsetChanged)
    Q_PROPERTY(bool boldIsBright READ boldIsBright WRITE setBoldIsBright NOTIFY boldIsBrightChanged)
    Q_PROPERTY(bool blinking READ blinking NOTIFY blinkingChanged)

public:
    // Cells of the scrollback or the screen, both ends included, by absolute line number and column.
    struct Range
    {
        qint64 startLine;
        int startColumn;
        qint64 endLine;
        int endColumn;
    };

    static constexpr int fontPixelSize = 13; // the usual size, which Ctrl+0 goes back to
    static constexpr int minimumFontSize = 6;
    static constexpr int maximumFontSize = 48;
    static constexpr qreal lineHeightFactor = 1.2;
    static constexpr qreal scrollbarWidth = 6;
    // While a drag is beyond the top or bottom edge, the view scrolls one step per interval.
    static constexpr int autoScrollIntervalMs = 50;
    // The family list, in the order tried.
    static QStringList fontFamilies();
    static QFont terminalFont(int pixelSize = fontPixelSize);

    explicit TerminalView(QQuickItem* parent = nullptr);
    ~TerminalView() override;

    TerminalModelHandle* terminal() const { return m_handle; }
    void setTerminal(TerminalModelHandle* handle);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int fontSize() const { return m_fontSize; }
    // A new text size, clamped to minimumFontSize..maximumFontSize: the grid follows.
    void setFontSize(int size);
    qreal cellWidth() const { return m_cellWidth; }
    qreal cellHeight() const { return m_cellHeight; }
    bool hasSelection() const { return m_hasSelection; }
    // Lines of scrollback scrolled into view above the screen (0: the screen itself). While it is not 0 the
    // view holds on to the line at its top: output arriving below does not move what is shown.
    int scrollOffset() const { return m_scrollOffset; }
    bool scrollbarShown() const { return m_scrollOffset > 0; }
    // The scrollbar's thumb, in item coordinates (empty while it is not shown).
    QRectF scrollbarThumb() const;

    // Bold text in the colours 0-7 is drawn in the bright colours 8-15 (the device's setting to start with).
    bool boldIsBright() const { return m_boldIsBright; }
    void setBoldIsBright(bool on);
    // Something shown blinks (text or the cursor), so the blink timer runs. It never runs otherwise, nor
    // where the platform turns blinking off.
    bool blinking() const;
    // In the hidden half of a blink: blinking text and a blinking cursor are not drawn.
    bool blinkHidden() const { return m_blinkHidden; }

    Q_INVOKABLE QString selectedText() const;
    Q_INVOKABLE void copySelection();
    Q_INVOKABLE void pasteClipboard();
    // The primary selection (X11), as a middle click pastes it.
    void pasteSelection();
    // Selects the scrollback and the screen.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void clearScrollback();
    // The context menu's "Find…": asks whoever shows a find bar to show it.
    Q_INVOKABLE void requestFind() { Q_EMIT findRequested(); }
    // Matches of a search to highlight (sorted, not overlapping), and which of them is the current one
    // (-1: none). The view keeps the list until the next call; an empty pointer clears them.
    void setFindMatches(std::shared_ptr<const std::vector<TerminalTextRange>> matches, int current);
    // Scrolls the line into view when it is not shown.
    void revealLine(qint64 line);
    // The link under the mouse while Ctrl is held, as it would open; empty for none.
    QString hoveredLink() const { return m_hoveredLink ? m_hoveredLink->url : QString(); }

    // The rows shown, top first, joined with '\n' (trailing blanks of each row dropped).
    Q_INVOKABLE QString visibleText() const;
    // Selects from one cell to another of the rows shown (end inclusive), as a drag would.
    Q_INVOKABLE void selectCells(int fromRow, int fromColumn, int toRow, int toColumn);

    void paint(QPainter* painter) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    void terminalChanged();
    void gridSizeChanged();
    void selectionChanged();
    void scrollOffsetChanged();
    // Once per repaint request, for frame measurements.
    void repaintRequested();
    // A right click the server does not take, at a point of the item.
    void contextMenuRequested(QPointF position);
    void findRequested();
    void boldIsBrightChanged();
    void blinkingChanged();
    void fontChanged();
    void hoveredLinkChanged();
    // The model's text may have changed (output, scrolling, a resize): at most once per frame.
    void contentChanged();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    struct Cell
    {
        int row = 0;
        int column = 0;
    };
    // A cell of the scrollback or the screen: its line's absolute number and its column.
    struct Position
    {
        qint64 line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };
    // What a press selects: a cell, the word around it, or its whole (wrapped) line.
    enum class Unit
    {
        Cell,
        Word,
        Line
    };
    TerminalModel* model() const { return m_model.get(); }
    void attachModel();
    void resizeModel();
    void scheduleFrame();
    Cell cellAt(QPointF position) const;
    QRectF rowRect(int row) const;
    void setScrollOffset(int offset);
    void followAnchor(const TerminalModel::Reader& reader);
    void scrollLines(int lines, unsigned modifiers);
    void resetViewportForInput();
    bool handleShortcut(QKeyEvent* event);
    QRectF thumbFor(int scrollback) const;
    void dragScrollbar(qreal y);
    void applyFont(int size);
    void updateOverlay();

    // Links (TerminalViewLinks.cpp).
    struct Link
    {
        QString url;
        TerminalTextRange range;
    };
    // The link in the cell: an OSC 8 hyperlink, else a URL written in the text.
    static std::optional<Link> linkAt(const TerminalModel::Reader& reader, Position at);
    // Underlines the link under the point while Ctrl is held; clears it otherwise.
    void hoverLink(QPointF point, Qt::KeyboardModifiers modifiers);
    // Opens the link under the point, if the terminal opens it. Returns whether there was a link.
    bool openLinkAt(QPointF point);

    // What is drawn over the text: search matches and the hovered link (TerminalViewOverlay.cpp).
    friend class TerminalViewOverlay;
    void paintOverlay(QPainter* painter);

    // Painting (TerminalViewPaint.cpp).
    struct RowPaint;
    void paintRow(QPainter* painter, const RowPaint& row) const;
    void paintCursor(QPainter* painter, const TerminalModel::Reader& reader, int viewRow, int offset) const;
    QRect cellRect(int column, qreal top, int cells = 1) const;
    // Blinking: which rows hold blinking text, and whether the timer has to run.
    void updateBlinking(const TerminalModel::Reader& reader, int offset);
    void blinkTick();

    // Selection (TerminalViewSelection.cpp).
    Position positionAt(const TerminalModel::Reader& reader, QPointF point) const;
    static Range unitAround(const TerminalModel::Reader& reader, Position at, Unit unit);
    void startSelection(Position at, Unit unit, bool extend);
    void extendSelection(QPointF point);
    void setSelection(Position start, Position end);
    void finishSelection();
    void autoScroll();
    // The selection and the top line through a resize, which re-wraps lines and numbers them anew: each as
    // a place in the text that survives re-wrapping, a logical line (counted from the oldest kept) and a
    // cell offset in it.
    struct Kept
    {
        using Place = TerminalTextPlace;
        bool selection = false;
        bool top = false;
        Place start, end, pressedStart, pressedEnd, topLine;
    };
    Kept keepThroughResize(const TerminalModel::Reader& reader) const;
    void restoreAfterResize(const TerminalModel::Reader& reader, const Kept& kept);

    QPointer<TerminalModelHandle> m_handle;
    std::shared_ptr<TerminalModel> m_model;
    QFont m_fonts[4]; // regular, bold, italic, bold italic
    int m_fontSize = 0;
    qreal m_cellWidth = 8;
    qreal m_cellHeight = 16;
    qreal m_ascent = 12;
    int m_columns = TerminalModel::kDefaultColumns;
    int m_rows = TerminalModel::kDefaultRows;
    int m_scrollOffset = 0;
    qint64 m_topLine = 0; // the line shown at the top while scrolled
    int m_lastCursorRow = -1;
    qreal m_wheelRemainder = 0;
    bool m_draggingScrollbar = false;
    qreal m_scrollbarGrab = 0; // where in the thumb the drag took hold

    // Selection: cells from m_selectionStart to m_selectionEnd, both included. A drag selects from the unit
    // pressed (m_pressedStart..m_pressedEnd) to the unit under the mouse.
    bool m_hasSelection = false;
    bool m_selecting = false; // a drag of ours is going on
    Unit m_unit = Unit::Cell;
    Position m_pressedStart;
    Position m_pressedEnd;
    Position m_selectionStart;
    Position m_selectionEnd;
    QPointF m_dragPoint;
    QTimer* m_autoScroll = nullptr;
    int m_clicks = 0; // presses in a row at one place, up to 3
    QPointF m_lastPressPoint;
    qint64 m_lastPressTime = 0;

    bool m_boldIsBright = true;
    QTimer* m_blinkTimer = nullptr;
    bool m_blinkHidden = false;
    std::vector<int> m_blinkRows; // view rows with blinking text

    bool m_mouseReported = false; // the current press went to the server
    int m_lastMouseButton = 0;
    QString m_preedit;

    TerminalViewOverlay* m_overlay = nullptr;
    std::shared_ptr<const std::vector<TerminalTextRange>> m_findMatches;
    int m_currentMatch = -1;
    std::optional<Link> m_hoveredLink;
    QPointF m_hoverPoint;
    bool m_hovering = false;
    // Ctrl as the view's own key events tell it: hover events may carry modifiers from before its press
    // (X11 reports a key's press with the state before it, and the window repeats the last hover each
    // frame with those).
    bool m_ctrlHeld = false;
    std::shared_ptr<bool> m_alive;
};
