#pragma once

#include "core/JsonBox.h"
#include "snips/CopiedMark.h"
#include "snips/SnipForm.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The snip drawer of the terminal screen: the vault's snips (the default snips fill an empty list),
// insert on a tap, copy, and an inline form that adds a snip. Every opening starts afresh; closing
// discards the list, the form and the copied mark.
class SnipsDrawer : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SnipsDrawerController)
    Q_PROPERTY(QVariantList snips READ snips NOTIFY snipsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool addFormOpen READ addFormOpen NOTIFY addFormOpenChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(SnipForm* form READ form CONSTANT)
    Q_PROPERTY(CopiedMark* copied READ copied CONSTANT)

public:
    static constexpr int successNoticeMs = 1000;
    static constexpr int errorNoticeMs = 2000;

    explicit SnipsDrawer(QObject* parent = nullptr);

    QVariantList snips() const;
    const Json& snipRecords() const { return *m_snips; }
    bool loading() const { return m_loading; }
    bool addFormOpen() const { return m_addFormOpen; }
    bool isOpen() const { return m_open; }
    SnipForm* form() const { return m_form; }
    CopiedMark* copied() const { return m_copied; }

    // The drawer began to open: fresh state, then the snips are loaded.
    Q_INVOKABLE void opened();
    // The drawer closed: its state is discarded.
    Q_INVOKABLE void closed();

    QCoro::Task<> _loadSnips();
    // The title row's plus / X button; closing the form empties both fields.
    Q_INVOKABLE void toggleAddForm();
    Q_INVOKABLE void _copyToClipboard(const QString& command);
    // A tap on a card: the command goes to the terminal, and the drawer closes.
    Q_INVOKABLE void insert(const QString& command);
    // The form's "Add Snip" button.
    Q_INVOKABLE void save() { _saveSnip(); }
    QCoro::Task<> _saveSnip();

Q_SIGNALS:
    void snipsChanged();
    void loadingChanged();
    void addFormOpenChanged();
    void isOpenChanged();
    void insertRequested(const QString& command);
    void closeRequested();

private:
    void reset();
    void setLoading(bool loading);
    void setAddFormOpen(bool open);
    // True while the opening `opening` is the current one and the drawer is still open.
    bool stillOpen(quint64 opening) const { return m_open && opening == m_opening; }

    JsonBox m_snips = JsonBox::array();
    bool m_loading = true;
    bool m_addFormOpen = false;
    bool m_open = false;
    bool m_saving = false;
    quint64 m_opening = 0;
    SnipForm* m_form;
    CopiedMark* m_copied;
};
