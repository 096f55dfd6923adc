#pragma once

#include "PlaybackSession.h"
#include "ResumePositions.h"

#include <functional>
#include <QObject>

namespace tavimo {

// Keeps where the user left each medium and continues there when it opens again. It listens to
// the session: the medium being left is recorded when another one opens and at `close()`, and the
// positions file is written then; a medium that opens with a stored position is sought there once
// it runs and its duration is known. An address is known by its size as its server tells it (0 when
// it does not), so its position is looked up once the FLV engine's metadata read has answered;
// positions that older versions kept for addresses under size 0 still count. Stop, or any seek to 0, forgets
// the medium's position. User-interface thread only.
class ResumeKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResumeKeeper)

public:
    // `fileName`: the positions file, read now (one that cannot be read counts as empty).
    ResumeKeeper(PlaybackSession& session, const QString& fileName, QObject* parent = nullptr);
    ~ResumeKeeper() override;

    // Off: nothing is recorded, forgotten or resumed; the stored positions stay.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    // Whether the playlist keeps the position of its entries itself; asked for playlist entries.
    void setPlaylistRemembersPosition(std::function<bool()> remembers)
    {
        m_playlistRemembers = std::move(remembers);
    }

    // Records the medium playing now and writes the file, as at the program's close.
    void close();

    const ResumePositions& positions() const { return m_positions; }
    const QString& fileName() const { return m_fileName; }

signals:
    // The medium that opened continues at `seconds`.
    void resumed(double seconds);

private:
    void leaveCurrent();
    void onOpening(const QString& source);
    void onWebMedium(const QString& source, const WebMedium& medium);
    void lookUp();
    void tryResume();
    bool excludedAsPlaylistEntry() const;
    void write();

    PlaybackSession& m_session;
    QString m_fileName;
    ResumePositions m_positions;
    std::function<bool()> m_playlistRemembers;
    bool m_enabled = true;
    // The medium playing now; empty between leaving one and opening the next.
    QString m_medium;
    qint64 m_size = 0;
    // An address whose size the server has not told yet: its position is looked up then.
    bool m_sizePending = false;
    bool m_fromPlaylist = false;
    // A stored position waiting for the medium to run; negative when there is none.
    double m_pending = -1;
    bool m_closed = false;
};

} // namespace tavimo
