#pragma once

#include <list>
#include <optional>
#include <QByteArray>
#include <QHash>
#include <QString>

namespace tavimo {

// Why a position is, or is not, kept for the next time a medium opens.
enum class ResumeRule
{
    Remember,
    TooShort,          // the medium lasts less than a minute
    NearStart,         // within 5 s of the start
    NearEnd,           // within 5 s of the end
    PlaylistRemembers, // a playlist entry whose playlist keeps positions itself
};

inline constexpr double ResumeMinimumDuration = 60;
inline constexpr double ResumeMargin = 5;

// What happens to the position `position` of a medium lasting `duration` seconds when it is left.
ResumeRule resumeRule(double duration, double position, bool playlistEntry, bool playlistRemembers);

// The name a medium is kept under: the cleaned absolute path of a local file, or the address
// without its query and fragment (signed addresses of the same video differ only there).
QString resumeMediumName(const QString& source);

// "00:12:34": hours, minutes and seconds of a resumed position.
QString resumeTimeText(double seconds);

// Positions where the user left media, at most `MaxEntries`, the least recently left dropped
// first. A medium is its name together with its file size (0 when unknown, as for addresses), so
// a file replaced by another one of the same name starts at the beginning. Headless; one thread.
class ResumePositions final
{
public:
    static constexpr int MaxEntries = 1000;

    ResumePositions() = default;
    // Moves only: the index points into the list.
    ResumePositions(ResumePositions&&) = default;
    ResumePositions& operator=(ResumePositions&&) = default;
    ResumePositions(const ResumePositions&) = delete;
    ResumePositions& operator=(const ResumePositions&) = delete;

    // Replaces the entries with the file's; a missing file is an empty store. Lines that cannot be
    // read are skipped. False only when the file exists and is not a positions file.
    bool load(const QString& fileName);
    // Writes the entries atomically (a kill during the write leaves the old file or the new one).
    bool save(const QString& fileName, QString* error = nullptr);
    bool modified() const { return m_modified; }

    // The file's bytes: a header line, then one line per entry, the least recently left first.
    QByteArray toBytes() const;
    // Entries from `bytes`; nothing when the header is not there.
    static std::optional<ResumePositions> fromBytes(const QByteArray& bytes);

    void remember(const QString& medium, qint64 size, double seconds);
    void forget(const QString& medium, qint64 size);
    std::optional<double> position(const QString& medium, qint64 size) const;
    int count() const { return int(m_entries.size()); }

private:
    struct Entry
    {
        QString key;
        QString medium;
        qint64 size = 0;
        double seconds = 0;
    };
    static QString keyOf(const QString& medium, qint64 size);

    std::list<Entry> m_entries; // the least recently left first
    QHash<QString, std::list<Entry>::iterator> m_index;
    bool m_modified = false;
};

} // namespace tavimo
