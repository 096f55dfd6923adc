#pragma once

#include <QByteArray>
#include <QString>

namespace tavimo {

// A file written beside its target until it is complete and takes the target's name by a rename:
// ".<target's name>.tavimo-XXXXXX.part" in the target's folder. While the object holds it, an
// flock on it says that its run is alive; the leftover of a run that was killed (kill -9, a crash,
// a power cut) holds none, and the next part file made in that folder removes it first. The lock
// works across hosts where the file system passes flock on (NFS turns it into a record lock).
//
// Not thread-safe: one object per file, used from one thread.
class PartFile final
{
public:
    PartFile() = default;
    ~PartFile() { remove(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Removes the stale part files of `target`'s folder, then creates a new one with the
    // permissions `mode` (the umask does not apply). False, with errno set, when it cannot be made.
    bool create(const QString& target, unsigned mode);

    // The open file, for writing; -1 before create() and after keep() or remove().
    int descriptor() const { return m_fd; }
    // Its path, in the file system's encoding; empty when there is none.
    const QByteArray& path() const { return m_path; }
    QString filePath() const;

    // The file has its final name now (renamed or linked there): forgets the part name and
    // releases the lock. Closes the descriptor; false, with errno set, when the close reports an
    // error of an earlier write.
    bool keep();
    // Removes the file, if any, and releases the lock.
    void remove();

    // The permissions a new file gets in this process: 0666 less its umask, read without
    // changing it.
    static unsigned newFileMode();

private:
    QByteArray m_path;
    int m_fd = -1;
};

// Removes from `folder` the part files whose run is gone: those that nobody holds a lock on. The
// number removed.
int removeStalePartFiles(const QString& folder);

// Whether `fileName` (without its folder) is the name of a part file.
bool isPartFileName(QByteArrayView fileName);

} // namespace tavimo
