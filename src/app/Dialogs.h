#pragma once

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

// A question shown in a modal dialog. `lines` are the body paragraphs: {text, bold, color}; an invalid
// color, for them and for the title, means the foreground.
struct ConfirmOptions
{
    struct Line
    {
        QString text;
        bool bold = false;
        QColor color;
    };
    QString title;
    QColor titleColor;
    QList<Line> lines;
    QString cancelText = QStringLiteral("Cancel");
    QString confirmText = QStringLiteral("OK");
    bool destructive = false; // the confirm button in red
    bool dismissible = true;  // a tap outside answers "no"
    // A text field below the lines (Dialogs::askText()); `echo` false masks what is typed.
    struct Input
    {
        bool echo = true;
    };
    std::optional<Input> input;
};

// One open question; answered() carries the answer back to the awaiting Dialogs::confirm().
class ConfirmWaiter : public QObject
{
    Q_OBJECT
public:
    bool result = false;
Q_SIGNALS:
    void answered();
};

// The modal dialogs: awaitable confirmations and a progress dialog that the user cannot close.
// MainApp.qml draws the open ones; tests answer them through answer().
class Dialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
    Q_PROPERTY(QColor confirmTitleColor READ confirmTitleColor NOTIFY confirmChanged)
    Q_PROPERTY(QVariantList confirmLines READ confirmLines NOTIFY confirmChanged)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmDestructive READ confirmDestructive NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmDismissible READ confirmDismissible NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmHasInput READ confirmHasInput NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmInputEcho READ confirmInputEcho NOTIFY confirmChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool progressOpen READ progressOpen NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)

public:
    static Dialogs& instance();
    static Dialogs* create(QQmlEngine*, QJSEngine*);
    // Answers an open question with false and closes the progress dialog.
    static void resetForTesting();
    // The same, for the inactivity lock: nothing stays open over the unlock screen, and whoever awaits
    // the question goes on with "no".
    void dismissAll();

    // Shows the question and completes with true when the user confirms, false on cancel or a tap
    // outside. A second question while one is open answers the first with false.
    QCoro::Task<bool> confirm(ConfirmOptions options);
    Q_INVOKABLE void answer(bool confirmed);
    // A question with a text field: the text typed when the user confirms, none on cancel.
    QCoro::Task<std::optional<QString>> askText(ConfirmOptions options);

    // The progress dialog: a progress indicator and a text; closed only by the code that opened it.
    void showProgress(const QString& text);
    void closeProgress();

    bool confirmOpen() const { return m_pending != nullptr; }
    QString confirmTitle() const { return m_options.title; }
    // The title's colour as drawn: the foreground unless the question names one.
    QColor confirmTitleColor() const;
    QVariantList confirmLines() const;
    QString cancelText() const { return m_options.cancelText; }
    QString confirmText() const { return m_options.confirmText; }
    bool confirmDestructive() const { return m_options.destructive; }
    bool confirmDismissible() const { return m_options.dismissible; }
    bool confirmHasInput() const { return m_options.input.has_value(); }
    bool confirmInputEcho() const { return !m_options.input || m_options.input->echo; }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    const ConfirmOptions& confirmOptions() const { return m_options; }
    bool progressOpen() const { return m_progressOpen; }
    QString progressText() const { return m_progressText; }

Q_SIGNALS:
    void confirmChanged();
    void inputTextChanged();
    void progressChanged();

private:
    Dialogs() = default;

    QPointer<ConfirmWaiter> m_pending;
    ConfirmOptions m_options;
    QString m_inputText;
    bool m_progressOpen = false;
    QString m_progressText;
};
