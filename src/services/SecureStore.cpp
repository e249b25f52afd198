/*
 * Stores, reads and deletes text entries in the platform keychain through QtKeychain jobs, each
 * call awaited as a coroutine. newJob builds a job bound to the current service name with insecure
 * fallback off. run starts the job, suspends until its finished signal and turns any error into an
 * AppError. read, write and remove each own one job for the length of the call. The service name
 * comes from a function-local static, and setServiceForTesting changes it for every job created
 * afterwards.
 */
#include "SecureStore.h"

#include "core/AppError.h"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace SecureStore {

namespace {

QString& serviceOverride()
{
    // Empty until setServiceForTesting is called, which makes serviceName fall back to the default
    // name.
    static QString service;
    return service;
}

QString serviceName()
{
    return serviceOverride().isEmpty() ? QStringLiteral("orvelle") : serviceOverride();
}

// Jobs are released with deleteLater(): the coroutine may resume inside the job's own `finished`.
struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename JobType> using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType> JobPtr<JobType> newJob(const QString& key)
{
    JobPtr<JobType> job(new JobType(serviceName()));
    // The unique_ptr owns the job, so it stays alive after finished and error() and textData() can
    // still be read.
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain-text file
    job->setKey(key);
    return job;
}

// Starts the job and waits for it; fails unless it succeeded (or, where allowed, found no entry).
QCoro::Task<> run(QKeychain::Job* job, bool missingIsFine)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const QKeychain::Error error = job->error();
    // EntryNotFound only passes when missingIsFine is set, as it is for read and remove; for write
    // it is an error.
    if (error == QKeychain::NoError || (missingIsFine && error == QKeychain::EntryNotFound))
        co_return;
    const QString reason = job->errorString();
    switch (error) {
    case QKeychain::NoBackendAvailable:
        throw AppError::plain(
            QStringLiteral("No secure storage is available on this system (%1)").arg(reason));
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        throw AppError::plain(QStringLiteral("Access to the secure storage was denied (%1)").arg(reason));
    default:
        throw AppError::plain(QStringLiteral("Secure storage failed: %1").arg(reason));
    }
}

} // namespace

QCoro::Task<std::optional<QString>> read(QString key)
{
    auto job = newJob<QKeychain::ReadPasswordJob>(key);
    co_await run(job.get(), true);
    // run already let EntryNotFound through, so the error is checked again to tell an absent entry
    // from a stored one.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<> write(QString key, std::optional<QString> value)
{
    if (!value) {
        co_await remove(key);
        co_return;
    }
    auto job = newJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(*value);
    co_await run(job.get(), false);
}

QCoro::Task<> remove(QString key)
{
    auto job = newJob<QKeychain::DeletePasswordJob>(key);
    co_await run(job.get(), true);
}

QCoro::Task<> clearAll()
{
    // The keys are removed one after another; the first removal that throws ends the loop and
    // leaves the later keys in place.
    for (const QString& key : {kAccessToken, kRefreshToken, kUserId})
        co_await remove(key);
}

void setServiceForTesting(const QString& service)
{
    serviceOverride() = service;
}

} // namespace SecureStore
