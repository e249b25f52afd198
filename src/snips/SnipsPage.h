#pragma once

#include "CopiedMark.h"
#include "app/PageController.h"
#include "core/JsonBox.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// The Snips tab: the vault's snips in vault order (the default snips fill an empty list), copy on a
// tap, delete after confirmation on a long press, and the add button that opens the snip editor in a
// draggable sheet.
class SnipsPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SnipsPageController)
    Q_PROPERTY(QVariantList snips READ snips NOTIFY snipsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(CopiedMark* copied READ copied CONSTANT)
    Q_PROPERTY(bool addSheetOpen READ addSheetOpen NOTIFY addSheetOpenChanged)
    // The editor's sheet: its share of the window's height when it opens, and the range it can be
    // dragged in.
    Q_PROPERTY(double sheetInitialHeight MEMBER m_sheetInitial CONSTANT)
    Q_PROPERTY(double sheetMinHeight MEMBER m_sheetMin CONSTANT)
    Q_PROPERTY(double sheetMaxHeight MEMBER m_sheetMax CONSTANT)

public:
    explicit SnipsPage(QObject* parent = nullptr);

    static ConfirmOptions deleteDialog(const QString& description);

    QVariantList snips() const;
    const Json& snipRecords() const { return *m_snips; }
    bool loading() const { return m_loading; }
    CopiedMark* copied() const { return m_copied; }
    bool addSheetOpen() const { return m_addSheetOpen; }

    void initState() override
    {
        _loadSnips();
        _registerSyncListener();
    }
    // After the first frame, registers _loadSnips with the sync bubble on screen (removed when this
    // screen goes), so a sync reloads the list.
    void _registerSyncListener();

    // Reloads the list from the vault (also the reload after a sync).
    Q_INVOKABLE void _loadSnips() { loadSnips(); }
    QCoro::Task<> loadSnips();
    // A tap on a tile.
    Q_INVOKABLE void _copyToClipboard(const QString& command);
    // A long press on a tile.
    Q_INVOKABLE void requestDelete(const QString& id, const QString& description)
    {
        _showDeleteConfirmation(id, description);
    }
    QCoro::Task<> _showDeleteConfirmation(QString id, QString description);
    QCoro::Task<> _deleteSnip(QString id);
    // The add button.
    Q_INVOKABLE void showAddSheet() { _showAddSnipSheet(); }
    QCoro::Task<> _showAddSnipSheet();
    // The editor's sheet went, with its result (true after an add; invalid when dismissed).
    Q_INVOKABLE void closeAddSheet(const QVariant& result = {});

Q_SIGNALS:
    void snipsChanged();
    void loadingChanged();
    void addSheetOpenChanged();
    void addSheetClosed(const QVariant& result);

private:
    void setLoading(bool loading);

    JsonBox m_snips = JsonBox::array();
    bool m_loading = true;
    CopiedMark* m_copied;
    bool m_addSheetOpen = false;
    double m_sheetInitial = 0.7;
    double m_sheetMin = 0.5;
    double m_sheetMax = 0.9;
};
