/*
 * Decides whether a left position is worth keeping, normalises the medium's name, and stores
 * positions as a bounded list that goes to and from a text file. The list holds the entries in
 * order of leaving, while a hash of list iterators finds one by size and name. Both must change
 * together, or the index points at erased entries. Loading replays the lines through `remember()`,
 * so a file meets the same checks and limit as live calls.
 */
#include "ResumePositions.h"
#include "TimeFormat.h"

#include "ConfigCodec.h"

#include <cmath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace tavimo {

namespace {

// The first line tells a positions file from anything else that got the same name.
constexpr char Header[] = "tavimo-resume 1";

} // namespace

ResumeRule resumeRule(double duration, double position, bool playlistEntry, bool playlistRemembers)
{
    if (playlistEntry && playlistRemembers)
        return ResumeRule::PlaylistRemembers;
    // The comparisons are negated so that NaN fails them: an unknown duration counts as too short,
    // an unknown position as near the start.
    if (!(duration >= ResumeMinimumDuration))
        return ResumeRule::TooShort;
    if (!(position > ResumeMargin))
        return ResumeRule::NearStart;
    // Both margins are exclusive: at a duration of 60, position 5 is NearStart, 55 is NearEnd, and
    // 54.9 is remembered.
    if (!(position < duration - ResumeMargin))
        return ResumeRule::NearEnd;
    return ResumeRule::Remember;
}

QString resumeMediumName(const QString& source)
{
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    // One letter before ":" is a drive, not a scheme.
    if (scheme.size() > 1 && scheme != QLatin1String("file"))
        return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    const QString path = scheme == QLatin1String("file") ? url.toLocalFile() : source;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString resumeTimeText(double seconds)
{
    return FormatTime(std::isfinite(seconds) && seconds > 0 ? clampToInt(seconds) : 0);
}

QString ResumePositions::keyOf(const QString& medium, qint64 size)
{
    return QString::number(size) + QLatin1Char(' ') + medium;
}

void ResumePositions::remember(const QString& medium, qint64 size, double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || medium.isEmpty())
        return;
    const QString key = keyOf(medium, size);
    // An existing entry is erased and appended again rather than updated in place, which makes it
    // the newest and the last to be dropped.
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_entries.erase(found.value());
        m_index.erase(found);
    }
    m_entries.push_back({key, medium, size < 0 ? 0 : size, seconds});
    m_index.insert(key, std::prev(m_entries.end()));
    while (int(m_entries.size()) > MaxEntries) {
        // The index entry goes first, because its key is read from the list node that
        // `pop_front()` destroys.
        m_index.remove(m_entries.front().key);
        m_entries.pop_front();
    }
    m_modified = true;
}

void ResumePositions::forget(const QString& medium, qint64 size)
{
    // Forgetting an unknown medium leaves `m_modified` alone, so it causes no write.
    const auto found = m_index.find(keyOf(medium, size));
    if (found == m_index.end())
        return;
    m_entries.erase(found.value());
    m_index.erase(found);
    m_modified = true;
}

std::optional<double> ResumePositions::position(const QString& medium, qint64 size) const
{
    const auto found = m_index.constFind(keyOf(medium, size));
    if (found == m_index.cend())
        return std::nullopt;
    return found.value()->seconds;
}

QByteArray ResumePositions::toBytes() const
{
    QByteArray bytes = QByteArray(Header) + '\n';
    // 12.5 s into a 700-byte "/a b.flv" becomes "12.500", "700" and "/a%20b.flv", separated by
    // tabs.
    for (const Entry& entry : m_entries) {
        // The name last and percent-encoded: paths may hold tabs and line ends.
        bytes += QByteArray::number(entry.seconds, 'f', 3) + '\t' + QByteArray::number(entry.size) + '\t' +
                 QUrl::toPercentEncoding(entry.medium, "/:") + '\n';
    }
    return bytes;
}

std::optional<ResumePositions> ResumePositions::fromBytes(const QByteArray& bytes)
{
    const qsizetype headerEnd = bytes.indexOf('\n');
    if (headerEnd < 0 || bytes.left(headerEnd).trimmed() != Header)
        return std::nullopt;
    ResumePositions store;
    // File order is leaving order, so of duplicate lines the last one wins. The empty piece after
    // the final line end has one field and is skipped.
    for (const QByteArray& line : bytes.mid(headerEnd + 1).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() != 3)
            continue;
        bool secondsOk = false;
        bool sizeOk = false;
        const double seconds = fields[0].toDouble(&secondsOk);
        const qint64 size = fields[1].toLongLong(&sizeOk);
        const QString medium = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2]));
        if (secondsOk && sizeOk && size >= 0)
            store.remember(medium, size, seconds);
    }
    // `remember()` set the flag, yet the entries match what was read.
    store.m_modified = false;
    return store;
}

bool ResumePositions::load(const QString& fileName)
{
    QFile file(fileName);
    if (!file.exists()) {
        *this = ResumePositions();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A positions file stays small (1,000 lines); anything far bigger is not one.
    if (file.size() > 16 * 1024 * 1024)
        return false;
    // Parsed into a separate store, so a failure keeps the current entries.
    std::optional<ResumePositions> read = fromBytes(file.readAll());
    if (!read)
        return false;
    *this = std::move(*read);
    return true;
}

bool ResumePositions::save(const QString& fileName, QString* error)
{
    if (!writeFileAtomically(fileName, toBytes(), error))
        return false;
    // Cleared only after success, so a failed save is tried again at the next write.
    m_modified = false;
    return true;
}

} // namespace tavimo
