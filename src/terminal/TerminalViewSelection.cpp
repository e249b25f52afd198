// Selection and the clipboard.

#include "TerminalView.h"

#include <QClipboard>
#include <QGuiApplication>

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

void TerminalView::selectAll()
{
    if (!m_model)
        return;
    auto reader = m_model->read();
    m_anchorLine = reader.lineNumber(-reader.scrollbackLines());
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
