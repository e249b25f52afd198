#pragma once

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>

// The sync server line of the account screen ("Server: <host>" with "Change") and the dialog behind
// "Change": the address is checked (form, https, an Orvelle sync server answering GET /healthz) before
// it is kept as this device's choice. The server is chosen while nobody is signed in; an address
// given by ORVELLE_CLOUD_URL cannot be changed here.
class ServerDialog : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerDialogController)
    Q_PROPERTY(QString serverLine READ serverLine NOTIFY serverChanged)
    Q_PROPERTY(bool changeable READ changeable NOTIFY serverChanged)
    Q_PROPERTY(QString fixedNote READ fixedNote NOTIFY serverChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    explicit ServerDialog(QObject* parent = nullptr);

    // "Server: " followed by the server in use, as CloudConfig::displayName shows it.
    static QString serverLineFor(const QUrl& url);
    // How long the check waits for an answer; tests shorten it.
    static void setCheckTimeoutForTesting(std::chrono::milliseconds timeout);

    QString serverLine() const;
    bool changeable() const;
    QString fixedNote() const;
    bool isOpen() const { return m_open; }
    QString address() const { return m_address; }
    void setAddress(const QString& address);
    QString error() const { return m_error; }
    bool checking() const { return m_checking; }

    // Opens the dialog with the address in use.
    Q_INVOKABLE void change();
    // "Save": checks the address and keeps it; the dialog closes when it was kept.
    Q_INVOKABLE void submit() { _saveAddress(); }
    // "Use default": forgets this device's choice, so the build's address is used again.
    Q_INVOKABLE void useDefault() { _useDefault(); }
    Q_INVOKABLE void cancel();

    // Completes with true when the address was kept.
    QCoro::Task<bool> _saveAddress();
    QCoro::Task<bool> _useDefault();

Q_SIGNALS:
    void serverChanged();
    void openChanged();
    void addressChanged();
    void errorChanged();
    void checkingChanged();

private:
    void setError(const QString& error);
    void setChecking(bool checking);
    // A device that is signed in keeps its server; the text to show then, else empty.
    QCoro::Task<QString> signedInRefusal();
    void keep(const QUrl& url);

    QNetworkAccessManager m_network;
    bool m_open = false;
    QString m_address;
    QString m_error;
    bool m_checking = false;
};
