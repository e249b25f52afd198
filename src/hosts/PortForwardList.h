#pragma once

#include "core/JsonBox.h"
#include "terminal/ForwardRule.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

struct ConfirmOptions;

// The host editor's "Port forwarding" section: the host's rules ("portForwards") and the form of the rule
// being added or edited. Rules keep every field they were loaded with; the form only sets the fields it
// shows. Binding to an address other than the loopback asks first, naming who could then reach the port.
class PortForwardList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the host editor")
    // The rules in order: {"title", "type"}.
    Q_PROPERTY(QVariantList rules READ rules NOTIFY changed)
    Q_PROPERTY(bool formShown READ formShown NOTIFY changed)
    // The rule the form edits, or -1 for a new one.
    Q_PROPERTY(int editIndex READ editIndex NOTIFY changed)
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY changed)
    Q_PROPERTY(QString bindAddress READ bindAddress WRITE setBindAddress NOTIFY changed)
    Q_PROPERTY(QString bindPort READ bindPort WRITE setBindPort NOTIFY changed)
    Q_PROPERTY(QString targetHost READ targetHost WRITE setTargetHost NOTIFY changed)
    Q_PROPERTY(QString targetPort READ targetPort WRITE setTargetPort NOTIFY changed)
    Q_PROPERTY(bool needsTarget READ needsTarget NOTIFY changed)
    // Why the form was not applied, or empty.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The type drop-down: {"value", "text"}.
    Q_PROPERTY(QVariantList types READ types CONSTANT)

public:
    using QObject::QObject;

    // The question asked before a rule binds beyond the loopback.
    static ConfirmOptions exposureDialog(const ForwardRule& rule);

    // The rules of a host record (none when it has no "portForwards").
    void load(const Json& host);
    // What the host record's "portForwards" becomes: none when there are no rules.
    std::optional<Json> toJson() const;

    QVariantList rules() const;
    bool formShown() const { return m_formShown; }
    int editIndex() const { return m_editIndex; }
    QString type() const { return m_type; }
    QString bindAddress() const { return m_bindAddress; }
    QString bindPort() const { return m_bindPort; }
    QString targetHost() const { return m_targetHost; }
    QString targetPort() const { return m_targetPort; }
    bool needsTarget() const { return m_type != ForwardRule::typeName(ForwardRule::Type::Dynamic); }
    QString error() const { return m_error; }
    static QVariantList types();
    void setType(const QString& v) { setField(m_type, v); }
    void setBindAddress(const QString& v) { setField(m_bindAddress, v); }
    void setBindPort(const QString& v) { setField(m_bindPort, v); }
    void setTargetHost(const QString& v) { setField(m_targetHost, v); }
    void setTargetPort(const QString& v) { setField(m_targetPort, v); }

    // Opens the form empty (a local rule bound to 127.0.0.1), or with the rule at `index`.
    Q_INVOKABLE void add();
    Q_INVOKABLE void edit(int index);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void cancel();
    // Checks the form, asks when it binds beyond the loopback, then stores the rule in the list.
    Q_INVOKABLE void apply() { _apply(); }
    QCoro::Task<> _apply();

Q_SIGNALS:
    void changed();

private:
    void setField(QString& field, const QString& value);
    // The form as a rule, or the first problem with it.
    std::optional<ForwardRule> formRule(QString* problem) const;

    JsonBox m_rules = JsonBox::array();
    bool m_formShown = false;
    bool m_asking = false;
    int m_editIndex = -1;
    QString m_type, m_bindAddress, m_bindPort, m_targetHost, m_targetPort, m_error;
};
