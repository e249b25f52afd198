/*
 * Controller of the import sheet. initState loads the ssh config from the "home" sheet argument,
 * or from the real home directory, with every host checked. The view reads entries and the skipped
 * list and toggles the checks. _import hands the checked aliases to SshImport::run, asks for key
 * passphrases through a dialog when the run needs them, and then reports the result.
 * listingChanged covers the list and the choices; stateChanged covers the importing and finished
 * states.
 */
#include "ImportSshConfigSheet.h"

#include "SshImport.h"
#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

QString localUserName()
{
    // USER is tried first, then LOGNAME. The name can still end up empty.
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    return user;
}

} // namespace

QUrl ImportSshConfigSheet::pageUrl()
{
    return Navigator::pageUrl(QStringLiteral("importers/ImportSshConfigSheet.qml"));
}

ConfirmOptions ImportSshConfigSheet::passphraseDialog(const QString& keyFile, const QString& problem)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Key Passphrase");
    options.lines = {{QStringLiteral("%1 is encrypted. Enter its passphrase to import it, or skip it: the "
                                     "hosts that use it then log in with a password.")
                          .arg(keyFile),
                      false,
                      {}}};
    // A non-empty problem is shown under the question, in red.
    if (!problem.isEmpty())
        options.lines.append({problem, false, Palette::red});
    options.cancelText = QStringLiteral("Skip");
    options.confirmText = QStringLiteral("Import");
    options.input = ConfirmOptions::Input{false};
    return options;
}

void ImportSshConfigSheet::initState()
{
    m_home = sheetArgs().value(QStringLiteral("home")).toString();
    if (m_home.isEmpty())
        m_home = QDir::homePath();
    m_config = SshConfig::load(m_home, localUserName());
    // There is one flag per host, in the same order as m_config.hosts(), and all of them start
    // checked.
    m_checked = QList<bool>(m_config.hosts().size(), true);
    Q_EMIT listingChanged();
}

QString ImportSshConfigSheet::configPath() const
{
    return m_config.shortPath(m_config.path());
}

QVariantList ImportSshConfigSheet::entries() const
{
    QVariantList list;
    for (qsizetype i = 0; i < m_config.hosts().size(); ++i) {
        const SshConfigHost& host = m_config.hosts().at(i);
        QStringList details;
        // The details are joined with " · ". For example, a host with key ~/.ssh/id_ed25519 and
        // one forward shows "id_ed25519 · 1 forward".
        for (const QString& key : host.identityFiles)
            details << QFileInfo(key).fileName();
        if (!host.proxyJump.isEmpty()) {
            QStringList hops;
            for (const SshJumpHop& hop : host.proxyJump)
                hops << hop.text;
            details << QStringLiteral("via ") + hops.join(QStringLiteral(", "));
        }
        if (host.forwardAgent)
            details << QStringLiteral("agent forwarding");
        if (!host.forwards.isEmpty())
            details << (host.forwards.size() == 1 ? QStringLiteral("1 forward")
                                                  : QStringLiteral("%1 forwards").arg(host.forwards.size()));
        list << QVariantMap{{QStringLiteral("alias"), host.alias},
                            {QStringLiteral("address"),
                             QStringLiteral("%1@%2:%3").arg(host.user, host.hostname).arg(host.port)},
                            {QStringLiteral("details"), details.join(QStringLiteral(" · "))},
                            {QStringLiteral("checked"), m_checked.value(i)}};
    }
    return list;
}

QVariantList ImportSshConfigSheet::skippedList() const
{
    QVariantList list;
    for (const SshConfigSkipped& entry : m_config.skipped())
        list << QVariantMap{{QStringLiteral("name"), entry.name}, {QStringLiteral("reason"), entry.reason}};
    return list;
}

int ImportSshConfigSheet::checkedCount() const
{
    return int(m_checked.count(true));
}

void ImportSshConfigSheet::setImportKnownHosts(bool on)
{
    if (m_importKnownHosts == on)
        return;
    m_importKnownHosts = on;
    Q_EMIT listingChanged();
}

void ImportSshConfigSheet::setChecked(int index, bool checked)
{
    // An index out of range, or an unchanged value, does nothing.
    if (index < 0 || index >= m_checked.size() || m_checked.at(index) == checked)
        return;
    m_checked[index] = checked;
    Q_EMIT listingChanged();
}

QCoro::Task<> ImportSshConfigSheet::_import()
{
    // Nothing starts while an import is running, after one has finished, or when no host is
    // checked.
    if (m_importing || m_finished || checkedCount() == 0)
        co_return;
    m_importing = true;
    Q_EMIT stateChanged();

    QStringList aliases;
    for (qsizetype i = 0; i < m_config.hosts().size(); ++i) {
        if (m_checked.at(i))
            aliases << m_config.hosts().at(i).alias;
    }
    SshImport::Options options;
    if (m_importKnownHosts)
        options.knownHostsFile = QDir(m_home).filePath(QStringLiteral(".ssh/known_hosts"));
    options.askPassphrase =
        [this, self = QPointer(this)](QString path, QString problem) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        co_return co_await Dialogs::instance().askText(passphraseDialog(m_config.shortPath(path), problem));
    };

    auto outcome = co_await attempt(SshImport::run(m_config, aliases, std::move(options)));
    // When the outcome is not alive, the coroutine returns without touching any member.
    if (!outcome.alive())
        co_return;
    m_importing = false;
    // On failure, importing is cleared so the user can try again. The error notice appears only
    // while this sheet is shown.
    if (outcome.failed()) {
        Q_EMIT stateChanged();
        if (isShown())
            Notices::instance().showError(QStringLiteral("Import failed: ") + outcome.error());
        co_return;
    }
    const SshImportReport& report = outcome.value();
    m_summary = report.summary();
    m_notes = report.notes;
    // After success, the finished flag keeps _import from running a second time.
    m_finished = true;
    Q_EMIT stateChanged();
    if (!isShown())
        co_return;
    Notices::instance().showSuccess(m_summary);
    // The sheet closes itself only when there are no notes; otherwise it stays open so the notes
    // can be read.
    if (m_notes.isEmpty())
        closeSheet(true);
}
