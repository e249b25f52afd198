/*
 * Holds a host's port forwarding rules as raw JSON, next to a form of text fields for the one rule
 * being added or edited. add and edit fill the form and show it, the setters change single fields,
 * and _apply turns the form into a ForwardRule through formRule. When that rule binds beyond the
 * loopback, _apply asks through exposureDialog, then writes the rule into the JSON list. Every
 * change emits the single changed signal, which all the properties use as their notify.
 * m_formShown and m_editIndex tie the form to a rule, and remove keeps them in step with the list.
 */
#include "PortForwardList.h"

#include "app/Dialogs.h"
#include "app/Theme.h"

#include <QPointer>
#include <nlohmann/json.hpp>

namespace {

// A port typed into the form: a whole number from 1 to 65535, else none.
std::optional<int> portFrom(const QString& text)
{
    // The text is trimmed and must parse as a whole number, so " 22 " gives 22 while "22a" and ""
    // give none. Values such as 0 or 70000 parse but are turned away by validPort.
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && ForwardRule::validPort(port) ? std::optional<int>(port) : std::nullopt;
}

} // namespace

ConfirmOptions PortForwardList::exposureDialog(const ForwardRule& rule)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Open port %1 to the network?").arg(rule.bindPort);
    options.titleColor = Palette::amber;
    QString what;
    // The Remote text names no bind address, because that port opens on the server rather than on
    // this device.
    switch (rule.type) {
    case ForwardRule::Type::Local:
        what = QStringLiteral("Other computers on your network can connect to %1:%2 on this device and reach "
                              "%3:%4 through the server, without logging in.")
                   .arg(rule.bindAddress)
                   .arg(rule.bindPort)
                   .arg(rule.targetHost)
                   .arg(rule.targetPort);
        break;
    case ForwardRule::Type::Dynamic:
        what = QStringLiteral(
                   "Other computers on your network can use %1:%2 on this device as a proxy and reach "
                   "anything the server can reach, without logging in.")
                   .arg(rule.bindAddress)
                   .arg(rule.bindPort);
        break;
    case ForwardRule::Type::Remote:
        what =
            QStringLiteral("Other computers on the server's network can connect to port %1 there and reach "
                           "%2:%3 through this device, without logging in (if the server allows it).")
                .arg(rule.bindPort)
                .arg(rule.targetHost)
                .arg(rule.targetPort);
        break;
    }
    options.lines = {{what, false, {}},
                     {QStringLiteral("Bind to 127.0.0.1 to keep the port to this machine."), true, {}}};
    options.confirmText = QStringLiteral("Open to network");
    return options;
}

void PortForwardList::load(const Json& host)
{
    // Resetting first means a missing or non-array "portForwards" leaves no rules. The form is
    // hidden because its edit index pointed into the previous host's list.
    m_rules = JsonBox::array();
    if (const auto it = host.find("portForwards"); it != host.end() && it->is_array())
        m_rules = *it;
    m_formShown = false;
    Q_EMIT changed();
}

std::optional<Json> PortForwardList::toJson() const
{
    // An empty list gives nullopt, so the caller can leave the key out of the record.
    if (m_rules->empty())
        return std::nullopt;
    return *m_rules;
}

QVariantList PortForwardList::rules() const
{
    QVariantList list;
    for (const Json& entry : *m_rules) {
        // An entry that fromJson rejects still gets a row, titled "Unsupported rule", so row
        // positions stay equal to m_rules indexes for edit and remove.
        const std::optional<ForwardRule> rule = ForwardRule::fromJson(entry);
        list.append(QVariantMap{
            {QStringLiteral("title"), rule ? rule->description() : QStringLiteral("Unsupported rule")},
            {QStringLiteral("type"), entry.is_object() ? JsonUtil::textOf(entry, "type") : QString()},
        });
    }
    return list;
}

QVariantList PortForwardList::types()
{
    return {
        QVariantMap{{QStringLiteral("value"), QStringLiteral("local")},
                    {QStringLiteral("text"), QStringLiteral("Local")}},
        QVariantMap{{QStringLiteral("value"), QStringLiteral("remote")},
                    {QStringLiteral("text"), QStringLiteral("Remote")}},
        QVariantMap{{QStringLiteral("value"), QStringLiteral("dynamic")},
                    {QStringLiteral("text"), QStringLiteral("Dynamic (SOCKS)")}},
    };
}

void PortForwardList::setField(QString& field, const QString& value)
{
    // An unchanged value emits nothing, which avoids refreshing every property for no change.
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void PortForwardList::add()
{
    // The form is cleared completely, including any earlier error message.
    m_editIndex = -1;
    m_type = ForwardRule::typeName(ForwardRule::Type::Local);
    m_bindAddress = ForwardRule::defaultBindAddress;
    m_bindPort.clear();
    m_targetHost.clear();
    m_targetPort.clear();
    m_error.clear();
    m_formShown = true;
    Q_EMIT changed();
}

void PortForwardList::edit(int index)
{
    if (index < 0 || size_t(index) >= m_rules->size())
        return;
    const Json& entry = (*m_rules)[size_t(index)];
    // The add defaults come first, then the entry overwrites them. An unknown type keeps "local",
    // a missing bindAddress keeps the default, and a port that is not stored as an integer leaves
    // its field empty. A non-object entry leaves the form at the defaults while still editing that
    // index. Because add emits changed, this method emits it twice.
    add();
    m_editIndex = index;
    const auto number = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_number_integer() ? QString::number(it->get<qint64>()) : QString();
    };
    if (entry.is_object()) {
        if (ForwardRule::typeFrom(JsonUtil::textOf(entry, "type")))
            m_type = JsonUtil::textOf(entry, "type");
        m_bindAddress = JsonUtil::textOf(entry, "bindAddress", ForwardRule::defaultBindAddress);
        m_bindPort = number("bindPort");
        m_targetHost = JsonUtil::textOf(entry, "targetHost");
        m_targetPort = number("targetPort");
    }
    Q_EMIT changed();
}

void PortForwardList::remove(int index)
{
    if (index < 0 || size_t(index) >= m_rules->size())
        return;
    // Erasing shifts later rules down by one, and the form follows. If it was editing the removed
    // rule it closes; if it was editing a later rule, its index drops. For example, while editing
    // rule 3, removing rule 1 makes the edit index 2.
    m_rules->erase(m_rules->begin() + index);
    if (m_formShown && m_editIndex == index)
        m_formShown = false;
    else if (m_formShown && m_editIndex > index)
        --m_editIndex;
    Q_EMIT changed();
}

void PortForwardList::cancel()
{
    m_formShown = false;
    m_error.clear();
    Q_EMIT changed();
}

std::optional<ForwardRule> PortForwardList::formRule(QString* problem) const
{
    ForwardRule rule;
    // An unknown type falls back to Local, and a blank bind address falls back to the default.
    rule.type = ForwardRule::typeFrom(m_type).value_or(ForwardRule::Type::Local);
    rule.bindAddress =
        m_bindAddress.trimmed().isEmpty() ? ForwardRule::defaultBindAddress : m_bindAddress.trimmed();
    const std::optional<int> bindPort = portFrom(m_bindPort);
    // The checks run in form order, and the first failure is the one reported.
    if (!bindPort) {
        *problem = QStringLiteral("Bind port must be a number from 1 to 65535");
        return std::nullopt;
    }
    rule.bindPort = *bindPort;
    // A dynamic rule has no target, so its target fields are neither checked nor set.
    if (rule.type == ForwardRule::Type::Dynamic)
        return rule;
    rule.targetHost = m_targetHost.trimmed();
    if (rule.targetHost.isEmpty()) {
        *problem = QStringLiteral("Please enter the target host");
        return std::nullopt;
    }
    const std::optional<int> targetPort = portFrom(m_targetPort);
    if (!targetPort) {
        *problem = QStringLiteral("Target port must be a number from 1 to 65535");
        return std::nullopt;
    }
    rule.targetPort = *targetPort;
    return rule;
}

QCoro::Task<> PortForwardList::_apply()
{
    // m_asking blocks a second apply while the exposure question is still open.
    if (!m_formShown || m_asking)
        co_return;
    QString problem;
    const std::optional<ForwardRule> rule = formRule(&problem);
    // The error is set even when it is empty, which clears the message from an earlier failed
    // attempt.
    m_error = problem;
    Q_EMIT changed();
    if (!rule)
        co_return;
    if (!rule->bindsLoopbackOnly()) {
        QPointer<PortForwardList> self(this);
        m_asking = true;
        // While the question is open, the list can be destroyed, or the form can be cancelled;
        // both are checked afterwards. A remove meanwhile moves m_editIndex with the list, so the
        // rule still lands in the right place.
        const bool confirmed = co_await Dialogs::instance().confirm(exposureDialog(*rule));
        if (!self)
            co_return;
        m_asking = false;
        if (!confirmed || !m_formShown)
            co_return;
    }
    // An edited rule keeps the fields the form does not show.
    const bool editing = m_editIndex >= 0 && size_t(m_editIndex) < m_rules->size();
    Json entry = editing && (*m_rules)[size_t(m_editIndex)].is_object() ? (*m_rules)[size_t(m_editIndex)]
                                                                        : Json::object();
    entry["type"] = JsonUtil::toStd(ForwardRule::typeName(rule->type));
    entry["bindAddress"] = JsonUtil::toStd(rule->bindAddress);
    entry["bindPort"] = rule->bindPort;
    // Switching an edited rule to Dynamic drops its old target fields, so they do not stay behind.
    if (rule->type == ForwardRule::Type::Dynamic) {
        entry.erase("targetHost");
        entry.erase("targetPort");
    } else {
        entry["targetHost"] = JsonUtil::toStd(rule->targetHost);
        entry["targetPort"] = rule->targetPort;
    }
    // A new rule goes to the end of the list.
    if (editing)
        (*m_rules)[size_t(m_editIndex)] = std::move(entry);
    else
        m_rules->push_back(std::move(entry));
    m_formShown = false;
    Q_EMIT changed();
}
