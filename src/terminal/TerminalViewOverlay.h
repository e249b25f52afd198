#pragma once

#include <QQuickPaintedItem>

class TerminalView;

// A transparent layer over a TerminalView for what is drawn on top of its text: search matches and the
// link under the mouse. Hidden while there is nothing to draw, so it costs nothing then.
class TerminalViewOverlay : public QQuickPaintedItem
{
    Q_OBJECT

public:
    explicit TerminalViewOverlay(TerminalView* view);
    void paint(QPainter* painter) override;

private:
    TerminalView* m_view;
};
