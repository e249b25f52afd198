#pragma once

#include "terminal/model/TerminalModel.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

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
    Q_PROPERTY(qreal cellWidth READ cellWidth CONSTANT)
    Q_PROPERTY(qreal cellHeight READ cellHeight CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(int scrollOffset READ scrollOffset NOTIFY scrollOffsetChanged)

public:
    static constexpr int fontPixelSize = 13;
    static constexpr qreal lineHeightFactor = 1.2;
    // The family list, in the order tried.
    static QStringList fontFamilies();
    static QFont terminalFont();

    explicit TerminalView(QQuickItem* parent = nullptr);
    ~TerminalView() override;

    TerminalModelHandle* terminal() const { return m_handle; }
    void setTerminal(TerminalModelHandle* handle);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    qreal cellWidth() const { return m_cellWidth; }
    qreal cellHeight() const { return m_cellHeight; }
    bool hasSelection() const { return m_selecting || m_hasSelection; }
    // Lines of scrollback scrolled into view above the screen (0: the screen itself).
    int scrollOffset() const { return m_scrollOffset; }

    Q_INVOKABLE QString selectedText() const;
    Q_INVOKABLE void copySelection();
    Q_INVOKABLE void pasteClipboard();
    // Selects the scrollback and the screen.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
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

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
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
    TerminalModel* model() const { return m_model.get(); }
    void attachModel();
    void resizeModel();
    void scheduleFrame();
    Cell cellAt(QPointF position) const;
    QRectF rowRect(int row) const;
    void setScrollOffset(int offset);
    void scrollLines(int lines, unsigned modifiers);
    void resetViewportForInput();
    bool handleShortcut(QKeyEvent* event);

    QPointer<TerminalModelHandle> m_handle;
    std::shared_ptr<TerminalModel> m_model;
    QFont m_fonts[4]; // regular, bold, italic, bold italic
    qreal m_cellWidth = 8;
    qreal m_cellHeight = 16;
    qreal m_ascent = 12;
    int m_columns = TerminalModel::kDefaultColumns;
    int m_rows = TerminalModel::kDefaultRows;
    int m_scrollOffset = 0;
    int m_lastCursorRow = -1;
    qreal m_wheelRemainder = 0;

    // Selection ends as (absolute line number, column); the end column is exclusive.
    bool m_selecting = false;
    bool m_hasSelection = false;
    qint64 m_anchorLine = 0;
    int m_anchorColumn = 0;
    qint64 m_endLine = 0;
    int m_endColumn = 0;

    bool m_mouseReported = false; // the current press went to the server
    int m_lastMouseButton = 0;
    QString m_preedit;
    std::shared_ptr<bool> m_alive;
};
