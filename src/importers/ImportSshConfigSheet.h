#pragma once

#include "SshConfig.h"
#include "app/SheetController.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// "Import from SSH config": the Host entries of ~/.ssh/config, each with a tick box (all ticked at
// first), and the entries that are skipped with the reason; imports the ticked ones with SshImport.
// The home directory is the sheet's "home" argument, else the user's.
class ImportSshConfigSheet : public SheetController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ImportSshConfigSheetController)
    Q_PROPERTY(bool configFound READ configFound NOTIFY listingChanged)
    Q_PROPERTY(QString configPath READ configPath NOTIFY listingChanged)
    // {alias, address, details, checked} per Host entry.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY listingChanged)
    // {name, reason} per skipped entry.
    Q_PROPERTY(QVariantList skipped READ skippedList NOTIFY listingChanged)
    Q_PROPERTY(QStringList problems READ problems NOTIFY listingChanged)
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY listingChanged)
    Q_PROPERTY(bool importKnownHosts READ importKnownHosts WRITE setImportKnownHosts NOTIFY listingChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY stateChanged)
    // After an import that left notes: its summary and the notes, shown until the sheet closes.
    Q_PROPERTY(bool finished READ finished NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)
    Q_PROPERTY(QStringList notes READ notes NOTIFY stateChanged)

public:
    using SheetController::SheetController;

    static QUrl pageUrl();
    // The question for an encrypted key file; `problem` (a failed passphrase) is shown in red.
    static ConfirmOptions passphraseDialog(const QString& keyFile, const QString& problem);

    void initState() override;

    QString home() const { return m_home; }
    bool configFound() const { return m_config.exists(); }
    QString configPath() const;
    QVariantList entries() const;
    QVariantList skippedList() const;
    QStringList problems() const { return m_config.problems(); }
    int checkedCount() const;
    bool importKnownHosts() const { return m_importKnownHosts; }
    void setImportKnownHosts(bool on);
    bool importing() const { return m_importing; }
    bool finished() const { return m_finished; }
    QString summary() const { return m_summary; }
    QStringList notes() const { return m_notes; }

    Q_INVOKABLE void setChecked(int index, bool checked);
    Q_INVOKABLE void startImport() { _import(); }

    // Imports the ticked entries. Without notes the sheet closes; with notes it shows them. Either way
    // the summary goes to the notice bar.
    QCoro::Task<> _import();

Q_SIGNALS:
    void listingChanged();
    void stateChanged();

private:
    QString m_home;
    SshConfig m_config;
    QList<bool> m_checked;
    bool m_importKnownHosts = true;
    bool m_importing = false;
    bool m_finished = false;
    QString m_summary;
    QStringList m_notes;
};
