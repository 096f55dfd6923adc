#include "PartFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <QFile>
#include <QFileInfo>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavimo {

namespace {

constexpr QByteArrayView Marker = ".tavimo-";
constexpr QByteArrayView Suffix = ".part";
constexpr int UniqueLength = 6; // the XXXXXX of mkostemps()

// Removes `name` in the folder open as `folder` when no process holds its lock. The lock is taken
// on a descriptor of our own, so the file is only removed while nobody can be writing it; that the
// name still leads to the same file is checked under the lock.
bool removeWhenStale(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened
    {};
    struct stat named
    {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        removed = ::unlinkat(folder, name, 0) == 0;
    ::close(fd);
    return removed;
}

} // namespace

bool isPartFileName(QByteArrayView name)
{
    if (!name.startsWith('.') || !name.endsWith(Suffix))
        return false;
    const qsizetype marker = name.size() - Suffix.size() - UniqueLength - Marker.size();
    return marker > 1 && name.sliced(marker, Marker.size()) == Marker;
}

int removeStalePartFiles(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (isPartFileName(QByteArrayView(entry->d_name)) && removeWhenStale(::dirfd(dir), entry->d_name))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

unsigned PartFile::newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mask;
            }
    }
    return 0644;
}

bool PartFile::create(const QString& target, unsigned mode)
{
    remove();
    const QFileInfo info(target);
    removeStalePartFiles(info.absolutePath());
    const QByteArray pattern =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) +
        Marker.toByteArray() + QByteArray(UniqueLength, 'X') + Suffix.toByteArray();
    // Another run's clean-up may find the new file before it is locked and remove it: then the
    // lock is not to be had, or the file has no name any more, and another name is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray path = pattern;
        const int fd = ::mkostemps(path.data(), int(Suffix.size()), O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat status
        {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
            ::fchmod(fd, mode_t(mode));
            m_fd = fd;
            m_path = path;
            return true;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return false;
}

QString PartFile::filePath() const
{
    return QFile::decodeName(m_path);
}

bool PartFile::keep()
{
    m_path.clear();
    if (m_fd < 0)
        return true;
    const int fd = std::exchange(m_fd, -1);
    return ::close(fd) == 0;
}

void PartFile::remove()
{
    if (!m_path.isEmpty())
        ::unlink(m_path.constData());
    m_path.clear();
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

} // namespace tavimo
