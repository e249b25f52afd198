/*
 * Keeps the unlocked vault in a process-wide singleton: the master password bytes and the
 * decrypted JSON document live on the owning thread. Every file read, encryption and write goes
 * through onIoThread onto a one-thread pool, so jobs run in the order they were queued. Encrypting
 * jobs capture a compact text snapshot of the document and their own PasswordCopy, so edits made
 * afterwards on the owning thread never reach a running job. Record edits change the held document
 * in place and then await saveVault, which keeps the file's salt, cipher version and creation
 * time. createVault and openAndHold reach the unlocked state through setUnlocked, and lockVault
 * wipes and drops both held values.
 */
#include "VaultService.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "services/VaultBackups.h"
#include "services/VaultCipher.h"
#include "services/VaultCrypto.h"
#include "services/VaultEnvelope.h"
#include "services/VaultFile.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <utility>

namespace {

using VaultDocument::RecordKind;

// A deep copy that the I/O thread owns and overwrites when done.
struct PasswordCopy
{
    QByteArray bytes;
    // Building from pointer and size forces a deep copy, so this buffer is not implicitly shared
    // with the caller's QByteArray and wiping it touches only this copy.
    explicit PasswordCopy(const QByteArray& source) : bytes(source.constData(), source.size()) {}
    PasswordCopy(PasswordCopy&& other) noexcept : bytes(std::move(other.bytes)) {}
    // With copying deleted, exactly one object owns the bytes and wipes them. A lambda that
    // captures it becomes move-only.
    PasswordCopy(const PasswordCopy&) = delete;
    // The wipe runs when the job lambda is destroyed, on success and on an exception alike.
    ~PasswordCopy() { VaultCrypto::wipe(bytes); }
};

VaultEnvelope readEnvelope(const QString& path, bool withData = true)
{
    // withData false is used where only header fields are needed (salt, version, times); saveVault
    // reads the data again only for a version-2 file's parameters.
    return VaultEnvelope::parse(VaultFile::readAll(path), withData);
}

QString idText(const Json& record)
{
    const auto it = record.find("id");
    // Gives a null QString when the id is missing or not a string; updateHost relies on this to
    // match nothing.
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

struct VaultService::OpenedVault
{
    Json document;
    int version = 1;
};

VaultService& VaultService::instance()
{
    static auto* service = new VaultService; // lives for the whole process
    return *service;
}

VaultService::VaultService()
{
    // A single thread is what keeps file work in request order: a later save can never overtake an
    // earlier one.
    m_io.setMaxThreadCount(1);
    m_io.setObjectName(QStringLiteral("vault-io"));
    // Without an application object, no aboutToQuit hook is installed and queued work is not
    // awaited at exit.
    if (auto* app = QCoreApplication::instance()) {
        // Saves still queued when the program ends must reach the file.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_io.waitForDone(); });
    }
}

void VaultService::resetForTesting()
{
    auto& service = instance();
    // Queued work is waited for before the state is cleared, so a pending job cannot finish
    // against a later test's files.
    service.m_io.waitForDone();
    service.lockVault();
}

template <typename Work> auto VaultService::onIoThread(Work work) -> QCoro::Task<decltype(work())>
{
    using Result = decltype(work());
    struct Outcome
    {
        // std::optional<void> is ill-formed, so for void work a bool is stored only to mark
        // completion.
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    // Shared between the pool job and this coroutine, so the job can write its result even while
    // the coroutine is suspended.
    auto outcome = std::make_shared<Outcome>();
    // (Kept out of the co_await expression: GCC 12 destroys such temporaries twice.)
    QFuture<void> done = QtConcurrent::run(&m_io, [outcome, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome->value = true;
            } else {
                outcome->value = work();
            }
        } catch (...) {
            // Catching here keeps the exception off the pool thread, where nothing would handle
            // it; it is rethrown on the awaiting side below.
            outcome->error = std::current_exception();
        }
    });
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->value);
}

QCoro::Task<bool> VaultService::vaultExists()
{
    const QString path = co_await getVaultFile();
    co_return QFileInfo::exists(path);
}

QCoro::Task<QString> VaultService::getVaultFile()
{
    // resolvePath runs on the calling thread and creates the "orvelle" folder when it is missing,
    // so even vaultExists can create it; a failed creation throws.
    co_return VaultFile::resolvePath();
}

QCoro::Task<> VaultService::createVault(QString password, int version)
{
    Json document = VaultDocument::newVaultDocument();
    const qint64 now = Clock::nowMs();
    QByteArray passwordUtf8 = password.toUtf8();
    const QString path = co_await getVaultFile();
    // The lambda owns a compact text snapshot and its own password copy; passwordUtf8 is kept here
    // for setUnlocked.
    auto write = [path, text = JsonUtil::compact(document), password = PasswordCopy(passwordUtf8), now,
                  version] {
        VaultEnvelope envelope;
        envelope.salt = VaultCrypto::generateSalt();
        envelope.version = version;
        VaultCipher::seal(envelope, text, password.bytes);
        envelope.createdAt = now;
        envelope.lastModified = now;
        VaultFile::writeAtomically(path, envelope.serialize());
    };
    co_await onIoThread(std::move(write));
    // The vault becomes unlocked only after the file write succeeded; if the write throws, this
    // line is never reached and the lock state is untouched.
    setUnlocked(std::move(passwordUtf8), std::move(document), VaultCipher::versionOf(version));
}

QCoro::Task<bool> VaultService::unlockVault(QString password)
{
    const QString path = co_await getVaultFile();
    // A missing file gives false, the same answer as a wrong password.
    if (!QFileInfo::exists(path))
        co_return false;
    // Null for a wrong password; a file that no password opens fails with VaultFileDamaged.
    OpenWork open = [path](const QByteArray& passwordUtf8) -> std::optional<OpenedVault> {
        const VaultEnvelope file = VaultEnvelope::read(path);
        std::optional<Json> document = VaultCipher::open(file, passwordUtf8);
        if (!document)
            return std::nullopt;
        return OpenedVault{std::move(*document), VaultCipher::versionOf(file.version)};
    };
    // (Arguments built before the co_await: GCC 12 destroys temporaries in it twice.)
    QByteArray passwordUtf8 = password.toUtf8();
    const bool opened = co_await openAndHold(std::move(passwordUtf8), std::move(open));
    co_return opened;
}

// On every path except success the caller's password bytes are wiped here; on success they pass to
// setUnlocked and become the held password.
QCoro::Task<bool> VaultService::openAndHold(QByteArray passwordUtf8, OpenWork open)
{
    std::optional<OpenedVault> opened;
    try {
        // The I/O job gets its own PasswordCopy, wiped when the job ends, independent of
        // passwordUtf8.
        auto work = [open = std::move(open), password = PasswordCopy(passwordUtf8)] {
            return open(password.bytes);
        };
        opened = co_await onIoThread(std::move(work));
    } catch (...) {
        // Wiped before rethrowing, so a damaged file or an I/O error leaves no password behind.
        VaultCrypto::wipe(passwordUtf8);
        throw;
    }
    if (!opened) {
        VaultCrypto::wipe(passwordUtf8);
        co_return false;
    }
    setUnlocked(std::move(passwordUtf8), std::move(opened->document), opened->version);
    co_return true;
}

// Any previously held password is wiped before being replaced, so opening again while unlocked
// leaves no stale copy in memory.
void VaultService::setUnlocked(QByteArray passwordUtf8, Json document, int version)
{
    const bool wasUnlocked = isUnlocked();
    if (m_password)
        VaultCrypto::wipe(*m_password);
    m_password = std::move(passwordUtf8);
    m_document = std::move(document);
    // std::exchange yields the old value: going from 1 to 2 emits vaultVersionChanged, while
    // reopening a version-2 vault as 2 emits nothing.
    if (std::exchange(m_version, version) != version)
        Q_EMIT vaultVersionChanged();
    if (!wasUnlocked)
        Q_EMIT lockStateChanged(true);
}

void VaultService::lockVault()
{
    // Calling this while already locked changes nothing and emits nothing.
    const bool wasUnlocked = isUnlocked();
    if (m_password) {
        VaultCrypto::wipe(*m_password);
        m_password.reset();
    }
    m_document.reset();
    if (wasUnlocked)
        Q_EMIT lockStateChanged(false);
}

QCoro::Task<> VaultService::deleteVault()
{
    const QString path = co_await getVaultFile();
    auto remove = [path] { VaultFile::remove(path); };
    co_await onIoThread(std::move(remove));
    // vaultDeleted comes before lockVault, so listeners see it while the vault is still unlocked,
    // followed by lockStateChanged(false). If the removal throws, neither is emitted.
    Q_EMIT vaultDeleted();
    lockVault();
}

QCoro::Task<> VaultService::saveVault()
{
    requireUnlocked();
    const QString path = co_await getVaultFile();
    // Checked again after the co_await, because the vault may have been locked while this
    // coroutine was suspended, and the lambda below dereferences both held values.
    requireUnlocked();
    // The document is encoded here, on its own thread; the I/O thread only sees the text.
    auto write = [path, text = JsonUtil::compact(*m_document), password = PasswordCopy(*m_password)] {
        // Salt, cipher version (and its parameters) and creation time come from the file as it is now;
        // the rest is new. Only a version-2 file's data is read, for the parameters in its header.
        VaultEnvelope envelope = readEnvelope(path, false);
        std::optional<VaultCryptoV2::KdfParams> params;
        // Only a strong-version file has its KDF parameters read back from its data; for any other
        // version params stays empty.
        if (VaultCipher::versionOf(envelope.version) == VaultCipher::kStrong)
            params = VaultCryptoV2::paramsOf(readEnvelope(path).data);
        // The envelope comes from the file on disk, so its salt and createdAt carry into the new
        // write.
        VaultCipher::seal(envelope, text, password.bytes, params);
        envelope.lastModified = Clock::nowMs();
        VaultFile::writeAtomically(path, envelope.serialize());
    };
    co_await onIoThread(std::move(write));
}

bool VaultService::isMasterPassword(const QString& password) const
{
    if (!m_password)
        return false;
    QByteArray candidate = password.toUtf8();
    const bool same =
        candidate.size() == m_password->size() &&
        CRYPTO_memcmp(candidate.constData(), m_password->constData(), size_t(candidate.size())) == 0;
    // The temporary UTF-8 copy of the candidate is wiped whether or not it matched.
    VaultCrypto::wipe(candidate);
    return same;
}

QCoro::Task<> VaultService::rekeyVault(int version, std::optional<QString> password)
{
    requireUnlocked();
    const QString path = co_await getVaultFile();
    requireUnlocked();
    QByteArray passwordUtf8 =
        password ? password->toUtf8() : QByteArray(m_password->constData(), m_password->size());
    auto write = [path, text = JsonUtil::compact(*m_document), password = PasswordCopy(passwordUtf8),
                  version] {
        // The header read keeps createdAt; salt and version are then replaced, so seal derives a
        // fresh key.
        VaultEnvelope envelope = readEnvelope(path, false);
        envelope.salt = VaultCrypto::generateSalt();
        envelope.version = version;
        VaultCipher::seal(envelope, text, password.bytes);
        envelope.lastModified = Clock::nowMs();
        VaultFile::writeAtomically(path, envelope.serialize());
    };
    // The new password is held from now on, so saves asked for while this one runs use it too.
    QByteArray previous = std::exchange(*m_password, std::move(passwordUtf8));
    try {
        co_await onIoThread(std::move(write));
    } catch (...) {
        // On failure the previous password is restored. If the vault was locked during the
        // co_await, m_password is empty, lockVault has already wiped the new password, and only
        // the previous one is wiped here.
        if (m_password)
            std::swap(*m_password, previous);
        VaultCrypto::wipe(previous);
        throw;
    }
    VaultCrypto::wipe(previous);
    if (std::exchange(m_version, VaultCipher::versionOf(version)) != m_version)
        Q_EMIT vaultVersionChanged();
}

QCoro::Task<> VaultService::exportBackup(QString target)
{
    requireUnlocked();
    const QString path = co_await getVaultFile();
    // Queued behind the saves asked for before, so the copy holds every change made until now.
    auto copy = [path, target] { VaultFile::writeAtomically(target, VaultFile::readAll(path)); };
    co_await onIoThread(std::move(copy));
}

QCoro::Task<bool> VaultService::restoreBackup(QString source, QString password)
{
    const QString path = co_await getVaultFile();
    OpenWork open = [path, source](const QByteArray& passwordUtf8) -> std::optional<OpenedVault> {
        const QByteArray content = VaultFile::readAll(source);
        const VaultEnvelope backup = VaultEnvelope::parse(content);
        // A wrong password returns before the local vault file is touched.
        std::optional<Json> document = VaultCipher::open(backup, passwordUtf8);
        if (!document)
            return std::nullopt;
        // The local file is moved aside only when it exists and differs byte for byte; an
        // identical file is simply overwritten.
        if (QFileInfo::exists(path) && VaultFile::readAll(path) != content)
            VaultBackups::moveAside(path);
        // The backup's bytes are written verbatim, so the restored file keeps the backup's salt,
        // cipher version and times.
        VaultFile::writeAtomically(path, content);
        return OpenedVault{std::move(*document), VaultCipher::versionOf(backup.version)};
    };
    QByteArray passwordUtf8 = password.toUtf8();
    const bool opened = co_await openAndHold(std::move(passwordUtf8), std::move(open));
    co_return opened;
}

QCoro::Task<std::string> VaultService::decryptVaultData(std::string data, std::string salt, Json version,
                                                        std::optional<QString> password)
{
    // Either an explicit password or a held one is required; the explicit one takes precedence.
    if (!password && !m_password)
        throw AppError::plain(QStringLiteral("Vault is locked"));
    auto decrypt = [data = std::move(data), salt = std::move(salt), version = std::move(version),
                    password = PasswordCopy(password ? password->toUtf8() : *m_password)] {
        return VaultCipher::decryptText(data, salt, version, password.bytes);
    };
    co_return co_await onIoThread(std::move(decrypt));
}

const Json& VaultService::recordsOf(RecordKind kind) const
{
    // A static empty array lets callers always receive a reference to an array, even while locked.
    static const Json empty = Json::array();
    if (!isUnlocked() || !m_document->is_object())
        return empty;
    const auto it = m_document->find(VaultDocument::recordArray(kind));
    return it != m_document->end() && it->is_array() ? *it : empty;
}

Json& VaultService::mutableRecordsOf(RecordKind kind)
{
    // operator[] adds the key when it is absent, and anything that is not an array is replaced by
    // an empty array. Callers check requireUnlocked first, because *m_document must be held.
    Json& records = (*m_document)[std::string(VaultDocument::recordArray(kind))];
    if (!records.is_array())
        records = Json::array();
    return records;
}

void VaultService::requireUnlocked() const
{
    if (!isUnlocked())
        throw AppError::plain(QStringLiteral("Vault is locked"));
}

std::optional<Json> VaultService::getSshKeyById(const QString& id) const
{
    const std::string wanted = id.toStdString();
    for (const auto& key : getSshKeys()) {
        // A linear scan that returns a copy of the first record whose "id" equals the text; a
        // numeric id never matches.
        if (key.is_object() && key.contains("id") && key["id"] == wanted)
            return key;
    }
    return std::nullopt;
}

std::optional<Json> VaultService::getKnownHost(const QString& id) const
{
    if (!isUnlocked() || !m_document->is_object())
        return std::nullopt;
    const auto hosts = m_document->find("knownHosts");
    if (hosts == m_document->end() || !hosts->is_object())
        return std::nullopt;
    const auto entry = hosts->find(id.toStdString());
    if (entry == hosts->end() || !entry->is_object())
        return std::nullopt;
    // A copy is returned, so the caller cannot change the held document through it.
    return *entry;
}

QCoro::Task<> VaultService::addKnownHost(const QString& id, Json entry)
{
    requireUnlocked();
    Json& hosts = (*m_document)["knownHosts"];
    if (!hosts.is_object())
        hosts = Json::object();
    // An existing entry under the same id is replaced whole.
    hosts[id.toStdString()] = std::move(entry);
    co_await saveVault();
}

QCoro::Task<> VaultService::removeKnownHost(const QString& id)
{
    requireUnlocked();
    const auto hosts = m_document->find("knownHosts");
    if (hosts != m_document->end() && hosts->is_object())
        hosts->erase(id.toStdString());
    co_await saveVault();
}

QString VaultService::newRecordId(RecordKind kind) const
{
    // While locked, an empty document is passed, so the id is checked against nothing.
    return QString::fromStdString(VaultDocument::newRecordId(m_document ? *m_document : Json(), kind));
}

QCoro::Task<> VaultService::addHost(Json host)
{
    requireUnlocked();
    // Unlike addSshKey and addSnip, the host is appended without any id check or assignment.
    mutableRecordsOf(RecordKind::Host).push_back(std::move(host));
    co_await saveVault();
}

QCoro::Task<> VaultService::updateHost(Json host)
{
    requireUnlocked();
    const QString id = idText(host);
    Json& hosts = mutableRecordsOf(RecordKind::Host);
    const auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Json& existing) {
        // A host without a string id matches nothing and fails with "Host not found"; the first
        // match is replaced whole.
        return existing.is_object() && !id.isNull() && idText(existing) == id;
    });
    if (it == hosts.end())
        throw AppError::plain(QStringLiteral("Host not found"));
    *it = std::move(host);
    co_await saveVault();
}

QCoro::Task<> VaultService::deleteHost(const QString& id)
{
    // deleteRecord takes the id by value, so the copy is made before the task starts and the
    // caller's reference need not outlive it.
    return deleteRecord(RecordKind::Host, id);
}

QCoro::Task<QString> VaultService::addSshKey(Json key)
{
    return addRecordWithId(RecordKind::Key, std::move(key));
}

QCoro::Task<> VaultService::deleteSshKey(const QString& id)
{
    return deleteRecord(RecordKind::Key, id);
}

QCoro::Task<QString> VaultService::addSnip(Json snip)
{
    return addRecordWithId(RecordKind::Snip, std::move(snip));
}

QCoro::Task<> VaultService::deleteSnip(const QString& id)
{
    return deleteRecord(RecordKind::Snip, id);
}

QCoro::Task<> VaultService::deleteRecord(RecordKind kind, QString id)
{
    requireUnlocked();
    const std::string wanted = id.toStdString();
    Json& records = mutableRecordsOf(kind);
    for (auto it = records.begin(); it != records.end();) {
        // Every record with that id is removed, duplicates included.
        if (it->is_object() && it->contains("id") && (*it)["id"] == wanted)
            it = records.erase(it);
        else
            ++it;
    }

    Json& tombstones = (*m_document)["deletedIds"];
    if (!tombstones.is_object())
        tombstones = VaultDocument::emptyTombstones();
    Json& ids = tombstones[std::string(VaultDocument::tombstoneArray(kind))];
    if (!ids.is_array())
        ids = Json::array();
    // The tombstone is added once; a repeated delete leaves the list as it was. The merge then
    // drops the id on both sides.
    if (std::find(ids.begin(), ids.end(), wanted) == ids.end())
        ids.push_back(wanted);

    co_await saveVault();
}

QCoro::Task<QString> VaultService::addRecordWithId(RecordKind kind, Json record)
{
    requireUnlocked();
    if (!record.is_object())
        throw AppError::invalidArgument(QStringLiteral("A record must be a JSON object"));
    // A record without "id" gets a fresh one, e.g. {"name":"x"} becomes {"name":"x","id":<new
    // id>}, and that id is returned once the save succeeds.
    if (!record.contains("id"))
        record["id"] = VaultDocument::newRecordId(*m_document, kind);
    else if (!record["id"].is_string())
        throw AppError::invalidArgument(QStringLiteral("A record's \"id\" must be a string"));
    const QString id = idText(record);
    mutableRecordsOf(kind).push_back(std::move(record));
    co_await saveVault();
    co_return id;
}
