#pragma once

// Drives one running `orvelle` process the way a person would: real mouse and keyboard events through
// the X server (xdotool), and eyes through the app's test hook socket (named items with their screen
// rectangles, the terminal's text, window screenshots).

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace E2e {

struct Item
{
    QString name;
    QRectF rect;           // screen coordinates
    double visibleTop = 0; // the band of the screen its clipping ancestors leave open
    double visibleBottom = 0;
    QString text;
    bool enabled = true;
};

class AppDriver
{
public:
    // `home` becomes the app's HOME (its documents folder, settings); `label` names its screenshots.
    AppDriver(QString label, QString home, QString cloudUrl, QString screenshotDir);
    ~AppDriver();
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    // Starts the app, optionally wrapped (e.g. in its own D-Bus session and keyring). Returns an error text.
    QString start(const QStringList& wrapper = {});
    void stop();
    QString log() const;

    QJsonObject request(const QJsonObject& request);
    QList<Item> items();
    std::optional<Item> item(const QString& name);
    // Waits until an item with this name is shown, enabled and standing still; empty when it never is.
    std::optional<Item> waitForItem(const QString& name, int timeoutMs = 20000);
    bool waitForGone(const QString& name, int timeoutMs = 20000);
    // Waits until some item with this name shows exactly this text.
    std::optional<Item> waitForText(const QString& name, const QString& text, int timeoutMs = 20000);
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000);
    // The shown items' names, texts and rectangles, for failure messages.
    QString describeItems();
    QString terminalText();
    QStringList routes();

    // Real input.
    // Turns the mouse wheel until the named item is inside the window; returns it where it then stands.
    std::optional<Item> scrollIntoView(const QString& name);
    bool click(const QString& name);
    bool clickAt(QPointF point);
    // Clicks the field, selects what it holds and types the text.
    bool typeInto(const QString& name, const QString& text);
    void type(const QString& text);
    void key(const QString& keys); // xdotool key names: "Return", "Escape", "ctrl+a"

    // Saves the window as <screenshotDir>/<label>-<NN>-<step>.png.
    QString screenshot(const QString& step);

private:
    bool xdotool(const QStringList& args);

    QString m_label;
    QString m_home;
    QString m_cloudUrl;
    QString m_screenshotDir;
    QString m_socketPath;
    QProcess m_process;
    int m_shot = 0;
};

} // namespace E2e
