#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace tavimo {

// One window for every open: the running player listens on a socket of its own, and a second
// start hands its sources over and ends, rather than opening a second window.
//
// The socket is a Unix domain socket in the user's runtime folder ($XDG_RUNTIME_DIR, else the
// temporary folder), readable by its owner only. Its name is derived from the user and the
// program folder, so players with different program folders (TAVIMO_HOME) never meet. Qt Core
// only: no session bus is needed, and the program loads no network library at start.
//
// The wire: the second start connects, sends its sources as UTF-8 lines ending in "\n", closes
// its sending side, and waits for one byte: "1" when the player took them.

// The socket's path for `user` and the program folder `appDir`.
QString instanceSocketPath(const QString& user, const QString& appDir);
// The same for the user running the program.
QString instanceSocketPath(const QString& appDir);

// Hands `sources` to the player listening at `socketPath`; true when it took them (then the
// caller ends), false when no player listens there (or it did not answer within `timeoutMs`).
// Blocks; for the start of a second player, before its window exists. Any thread.
bool handOverToRunningPlayer(const QString& socketPath, const QStringList& sources, int timeoutMs = 5000);

// The listening side. User-interface thread only.
class InstanceServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstanceServer)

public:
    explicit InstanceServer(QString socketPath, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Starts listening; true when it listens now. False when another player listens there
    // already, or the socket cannot be made; a socket left by a player that is gone is replaced.
    bool listen();
    // Stops listening and removes the socket (a player that opens each file in a window of its
    // own).
    void close();
    bool isListening() const { return m_fd >= 0; }
    const QString& socketPath() const { return m_path; }

signals:
    // A second start handed these over, in its order (paths absolute, addresses as given).
    void sourcesReceived(const QStringList& sources);

private:
    void acceptOne();

    QString m_path;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

// `sources` as the running player needs them: local paths made absolute against `workingFolder`
// (the player runs elsewhere), file: URLs and web addresses as they are.
QStringList absoluteSources(const QStringList& sources, const QString& workingFolder);

} // namespace tavimo
