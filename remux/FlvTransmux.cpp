#include "FlvTransmux.h"

#include "FlvStreams.h"
#include "FlvTag.h"
#include "RemuxAccess.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

namespace tavimo {

namespace {

constexpr int KeptCopies = 3;
// How far into a file its first tags are looked for: recorders write the first audio and video tag
// right after the header, and the look must stay cheap for every FLV that opens.
constexpr qint64 ProbeLimit = 256 * 1024;

// One remux under way, shared with its worker thread.
struct Job
{
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    QObject* receiver = nullptr; // null once the job is dropped
};

// The local path of `source`; empty for a web address or any other URL.
QString localPath(const QString& source)
{
    const QUrl url(source);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().size() > 1)
        return {};
    return source;
}

// The copy's name: the same file, unchanged since, gets the same name.
QString copyName(const QFileInfo& file)
{
    const QByteArray key = QFile::encodeName(file.canonicalFilePath()) + '\n' +
                           QByteArray::number(file.size()) + '\n' +
                           QByteArray::number(file.lastModified().toMSecsSinceEpoch());
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".mkv");
}

// Keeps the latest copies and removes the rest, and parts a crash left behind.
void pruneCopies(const QString& folder)
{
    const QFileInfoList copies =
        QDir(folder).entryInfoList({QStringLiteral("*.mkv")}, QDir::Files, QDir::Time);
    for (qsizetype i = KeptCopies; i < copies.size(); ++i)
        QFile::remove(copies[i].filePath());
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    for (const QFileInfo& part : QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files))
        if (part.lastModified() < dayAgo)
            QFile::remove(part.filePath());
}

} // namespace

struct FlvTransmux::Private
{
    std::shared_ptr<Job> job;
    QString videoCodec;

    void drop()
    {
        if (!job)
            return;
        job->cancel = true;
        std::lock_guard lock(job->mutex);
        job->receiver = nullptr;
        job.reset();
    }
};

FlvTransmux::FlvTransmux(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

FlvTransmux::~FlvTransmux()
{
    d->drop();
}

bool FlvTransmux::needsTransmux(const QString& source)
{
    const QString path = localPath(source);
    return !path.isEmpty() && probeFlvStreams(path, ProbeLimit).enhanced;
}

QString FlvTransmux::playableNow(const QString& source)
{
    const QString path = localPath(source);
    if (path.isEmpty())
        return source;
    const QFileInfo file(path);
    if (!file.isFile())
        return source;
    const QString copy = cacheFolder() + u'/' + copyName(file);
    return QFileInfo::exists(copy) ? copy : source;
}

QString FlvTransmux::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/tavimo/remux");
}

QString FlvTransmux::videoCodec() const
{
    return d->videoCodec;
}

void FlvTransmux::cancel()
{
    d->drop();
}

void FlvTransmux::start(const QString& source)
{
    d->drop();
    d->videoCodec.clear();
    const QString path = localPath(source);
    const FlvStreams streams = path.isEmpty() ? FlvStreams() : probeFlvStreams(path, ProbeLimit);
    if (streams.video.present)
        d->videoCodec = flvVideoCodecName(streams.video.codec);
    if (!streams.enhanced) {
        emit ready(source);
        return;
    }
    const QString folder = cacheFolder();
    const QString copy = folder + u'/' + copyName(QFileInfo(path));
    if (QFileInfo::exists(copy)) {
        // Used again: it counts as the latest.
        QFile(copy).setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
        emit ready(copy);
        return;
    }
    QDir().mkpath(folder);
    auto job = std::make_shared<Job>();
    job->receiver = this;
    d->job = job;
    QThreadPool::globalInstance()->start([job, path, copy, folder] {
        const RemuxModule* module = remuxModule();
        FlvRemuxResult result;
        if (!module) {
            result.error =
                QStringLiteral("The remuxer cannot be loaded: %1").arg(remuxModuleUnavailableReason());
        } else {
            FlvRemuxOptions options;
            options.cancel = &job->cancel;
            options.decodableOnly = true;
            result = module->remux(path, copy, options);
            if (!result.videoLeftOut.isEmpty())
                QFile::remove(copy); // a copy without its picture is no copy to keep
            else if (result.ok)
                pruneCopies(folder);
        }
        std::lock_guard lock(job->mutex);
        if (!job->receiver)
            return;
        auto* receiver = static_cast<FlvTransmux*>(job->receiver);
        QMetaObject::invokeMethod(
            receiver,
            [receiver, job, copy, result] {
                if (receiver->d->job != job)
                    return;
                receiver->d->job.reset();
                if (!result.videoLeftOut.isEmpty())
                    emit receiver->undecodable(result.videoLeftOut);
                else if (result.ok)
                    emit receiver->ready(copy);
                else
                    emit receiver->failed(result.error);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tavimo
