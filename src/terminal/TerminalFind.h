#pragma once

#include "terminal/TerminalView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

class QTimer;

// The find bar's state: the text looked for in a TerminalView's scrollback and screen, its matches, which
// of them is the current one, and the moves between them. The matches are highlighted in the view while
// the bar is active; they are found again a moment after the text, the case setting or the terminal's
// content changes. Scrollback lines already searched are not searched again until the terminal is resized
// (which re-wraps them).
class TerminalFind : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TerminalFindController)
    Q_PROPERTY(TerminalView* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY caseSensitiveChanged)
    Q_PROPERTY(int count READ count NOTIFY resultsChanged)
    Q_PROPERTY(int current READ current NOTIFY resultsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY resultsChanged)

public:
    // How long after a change the matches are found again: typing settles, and a flood of output costs
    // one search per interval.
    static constexpr int textDelayMs = 60;
    static constexpr int contentDelayMs = 150;
    // Rows searched under one hold of the model's lock.
    static constexpr int rowsPerStep = 1000;

    explicit TerminalFind(QObject* parent = nullptr);
    ~TerminalFind() override;

    TerminalView* view() const { return m_view; }
    void setView(TerminalView* view);
    bool active() const { return m_active; }
    void setActive(bool active);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool caseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool on);
    int count() const { return int(m_matches->size()); }
    // 1-based; 0 while there is no match.
    int current() const { return m_current + 1; }
    // "3 of 17", "No matches", or nothing while no text is entered.
    QString countText() const;

    // The match after (before) the current one, wrapping around, scrolled into view.
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // Finds the matches now instead of after the delay.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void viewChanged();
    void activeChanged();
    void textChanged();
    void caseSensitiveChanged();
    void resultsChanged();

private:
    void schedule(int delayMs, bool restart);
    void search();
    void move(int step);
    void publish();

    QPointer<TerminalView> m_view;
    QTimer* m_timer;
    bool m_active = false;
    QString m_text;
    bool m_caseSensitive = false;
    std::shared_ptr<std::vector<TerminalTextRange>> m_matches;
    int m_current = -1;
    bool m_reveal = false; // the next search picks a current match and shows it

    // Matches that start before m_settledLine are in scrollback lines, which do not change: they are kept
    // while m_settled holds.
    bool m_settled = false;
    int64_t m_settledLine = 0;
};
