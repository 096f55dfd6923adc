#include "InstanceChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavimo {

namespace {

// A second start sends a few paths; anything longer is not one of ours.
constexpr qsizetype MaxMessage = 1 << 20;

bool fillAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (bytes.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out or poll failed.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Whether `path` is a socket of the user running the program: nobody else's player gets our
// files, and nobody else's socket is removed.
bool ownSocket(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::getuid();
}

// Connects to `path`; -1 when nobody listens there (or the socket is not the user's own).
int connectTo(const QString& path)
{
    sockaddr_un address;
    if (!fillAddress(path, address) || !ownSocket(path))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString instanceSocketPath(const QString& user, const QString& appDir)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray key = user.toUtf8() + '\n' + QDir::cleanPath(QDir(appDir).absolutePath()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/tavimo-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

QString instanceSocketPath(const QString& appDir)
{
    return instanceSocketPath(QString::number(::getuid()), appDir);
}

bool handOverToRunningPlayer(const QString& socketPath, const QStringList& sources, int timeoutMs)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray message;
    for (const QString& source : sources)
        message += source.toUtf8() + '\n';
    bool taken = false;
    if (writeAll(fd, message, deadline)) {
        ::shutdown(fd, SHUT_WR);
        char answer = 0;
        while (waitFor(fd, POLLIN, deadline)) {
            const ssize_t n = ::recv(fd, &answer, 1, 0);
            if (n < 0 && errno == EINTR)
                continue;
            taken = n == 1 && answer == '1';
            break;
        }
    }
    ::close(fd);
    return taken;
}

QStringList absoluteSources(const QStringList& sources, const QString& workingFolder)
{
    QStringList result;
    for (const QString& source : sources) {
        const QFileInfo file(QDir(workingFolder), source);
        // A file there is a file, whatever its name looks like ("clip:1.mp4"); otherwise "file:",
        // "http:" and their kind are addresses ("C:" is no scheme), and a path names the missing
        // file the running player is to report.
        if (source.isEmpty() || (!file.exists() && QUrl(source).scheme().size() > 1))
            result.append(source);
        else
            result.append(file.absoluteFilePath());
    }
    return result;
}

InstanceServer::InstanceServer(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath))
{}

InstanceServer::~InstanceServer()
{
    close();
}

bool InstanceServer::listen()
{
    if (m_fd >= 0)
        return true;
    sockaddr_un address;
    if (!fillAddress(m_path, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Only its owner may connect: the folder is private already, the mask makes sure.
    const mode_t mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (bound != 0 && errno == EADDRINUSE) {
        // Another player that answers keeps its socket; one that is gone left it behind.
        const int other = connectTo(m_path);
        if (other >= 0) {
            ::close(other);
            ::umask(mask);
            ::close(fd);
            return false;
        }
        if (ownSocket(m_path)) {
            ::unlink(QFile::encodeName(m_path).constData());
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    ::umask(mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstanceServer::acceptOne);
    return true;
}

void InstanceServer::close()
{
    if (m_fd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(QFile::encodeName(m_path).constData());
}

void InstanceServer::acceptOne()
{
    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // The second start writes its few lines at once and then waits: read them here, briefly.
    const QDeadlineTimer deadline(2000);
    QByteArray message;
    bool complete = false;
    char buffer[4096];
    while (message.size() <= MaxMessage && waitFor(client, POLLIN, deadline)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        message.append(buffer, n);
    }
    QStringList sources;
    if (complete) {
        for (const QByteArray& line : message.split('\n')) {
            if (!line.isEmpty())
                sources.append(QString::fromUtf8(line));
        }
    }
    const char answer = complete ? '1' : '0';
    writeAll(client, QByteArray(&answer, 1), deadline);
    ::close(client);
    if (complete)
        emit sourcesReceived(sources);
}

} // namespace tavimo
