#pragma once

#include <QString>
#include <vector>

namespace tavimo {

// Random reads of a local file through one reusable window, for walking tag headers: a read inside
// the window costs nothing, one past it refills the window from that offset with a single pread(),
// so bodies that are skipped are not copied when they are longer than the window. Files of any
// size; no memory mapping, so a file cut short while being read gives short reads, not a signal.
class FlvFileReader final
{
public:
    explicit FlvFileReader(const QString& path, qsizetype window = 256 * 1024);
    ~FlvFileReader();
    FlvFileReader(const FlvFileReader&) = delete;
    FlvFileReader& operator=(const FlvFileReader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The open file's descriptor, for copying stretches of it elsewhere; -1 when not open.
    int fd() const { return m_fd; }
    QString errorString() const { return m_error; }
    qint64 size() const { return m_size; }
    // The modification time when it was opened, in nanoseconds since 1970.
    qint64 modified() const { return m_modified; }
    // Whether the file is no longer what was opened: its size or modification time differ now, or
    // its path names another file (replaced by a rename). A copy made meanwhile may be short or mixed.
    bool changedSinceOpen(const QString& path) const;

    // `length` bytes at `offset`, valid until the next call; nullptr when the file ends before
    // (or a read fails).
    const uchar* at(qint64 offset, qsizetype length);
    // Copies `length` bytes at `offset` to `out` (any length); false when they are not all there.
    bool read(qint64 offset, qsizetype length, uchar* out);

private:
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_modified = 0;
    QString m_error;
    std::vector<uchar> m_buffer;
    qsizetype m_window;
    qint64 m_start = 0;
    qsizetype m_length = 0;
};

} // namespace tavimo
