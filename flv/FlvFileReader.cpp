/*
 * Opens one regular file and serves byte ranges from it, copied out by read() or lent from a
 * buffer that at() fills through read(). Both check ranges against the size recorded at open. The
 * buffer and its bounds are shared state without a lock, so calls to at() must not overlap.
 */
#include "FlvFileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo {

FlvFileReader::FlvFileReader(const QString& path, qsizetype window) : m_window(window)
{
    // Non-blocking, so that a FIFO with no writer (or a device) is turned away at once instead of
    // hanging the open; only regular files are read, in blocking mode.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    struct stat info
    {};
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = S_ISDIR(info.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                        : QStringLiteral("it is not a regular file");
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_size = info.st_size;
    m_modified = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FlvFileReader::~FlvFileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FlvFileReader::changedSinceOpen(const QString& path) const
{
    struct stat now
    {};
    struct stat named
    {};
    // What cannot be checked counts as changed, a path that no longer exists included.
    if (m_fd < 0 || ::fstat(m_fd, &now) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0)
        return true;
    const qint64 modified = qint64(now.st_mtim.tv_sec) * 1'000'000'000 + now.st_mtim.tv_nsec;
    // Inode numbers are unique only within one device, so both are compared.
    return now.st_size != m_size || modified != m_modified || named.st_ino != now.st_ino ||
           named.st_dev != now.st_dev;
}

bool FlvFileReader::read(qint64 offset, qsizetype length, uchar* out)
{
    if (m_fd < 0 || offset < 0 || length < 0 || offset + length > m_size)
        return false;
    qsizetype done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_fd, out + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the file now ends before the recorded size; `out` may already be partly filled.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

const uchar* FlvFileReader::at(qint64 offset, qsizetype length)
{
    if (offset >= m_start && offset + length <= m_start + m_length)
        return m_buffer.data() + (offset - m_start);
    if (m_fd < 0 || offset < 0 || length < 0 || offset + length > m_size)
        return nullptr;
    // At least `length`, since the check above leaves that much: in a 300000-byte file with a
    // 262144-byte window, 11 bytes at 200000 load the remaining 100000.
    const qsizetype want = qsizetype(std::min<qint64>(std::max(length, m_window), m_size - offset));
    if (qsizetype(m_buffer.size()) < want)
        m_buffer.resize(size_t(want));
    // Emptied first, because a failed read may have overwritten part of the buffer, and the old
    // bounds would then serve mixed bytes.
    m_length = 0;
    if (!read(offset, want, m_buffer.data()))
        return nullptr;
    m_start = offset;
    m_length = want;
    return m_buffer.data();
}

} // namespace tavimo
