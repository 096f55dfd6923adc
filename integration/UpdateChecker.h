#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTemporaryDir;
class QThread;

namespace tavimo {

// --- The update information file ---------------------------------------------------------------

// The entries "#name=value" of `text`, found anywhere, by lower-cased name; the first of a name
// counts. A plain value runs to the end of its line; a value opened by "{" runs to the closing "}"
// (or the end of the text) and may span lines, and no entry is looked for inside it. Values are
// trimmed. Names are letters, digits and "_"; blanks may surround the "=".
QHash<QString, QString> updateInfoEntries(const QString& text);

struct UpdateInfo
{
    bool hasVersion = false;
    QString version;            // "#version"
    QStringList files;          // "#url1" (or "#url0", "#url"), "#url2", ... up to the first missing number
    QString message;            // "#message"
    bool openInBrowser = false; // "#method=2": open the first file's address instead of downloading
};

UpdateInfo parseUpdateInfo(const QString& text);

// Compares two versions "a.b.c.d" part by part from the left: whole numbers by value, any other
// part by its text; a missing part counts as "0". Negative, zero or positive as `a` is older, the
// same or newer than `b`.
int compareVersions(const QString& a, const QString& b);

// The information file's text: UTF-8 when it is valid UTF-8, else Latin-1.
QString decodeUpdateInfo(const QByteArray& bytes);

// Whether the checker fetches `url`: http, https and ftp with a host.
bool isFetchableAddress(const QUrl& url);

// The name under which a download from `url` is stored: the address's file name with anything but
// letters, digits, ".", "-" and "_" replaced, cut to its last 100 characters, then stripped of
// leading dots; "download" when nothing is left.
QString downloadFileName(const QUrl& url);

// The address of the update information file fixed when the program is built (CMake cache
// variable TAVIMO_UPDATE_INFO_URL).
QUrl defaultUpdateInfoUrl();

// --- The checker -------------------------------------------------------------------------------

class UpdateFetcher;

// Checks for a newer version of the program and fetches the files the update lists.
//
// Lives on the thread that creates it (the user-interface thread); the network work runs on a
// worker thread of its own. Events arrive as signals on the checker's thread, one at a time: no
// event is raised while a handler of another is still running, even when that handler runs a
// nested event loop. Signals that carry a `bool*` ask a question: connect them directly (the default
// for receivers on the same thread) and set the answer before returning.
//
// A check ends in one of noUpdateAvailable, noInformationFile, hostUnreachable or beginUpgrade.
// After beginUpgrade answered yes, each listed file is offered by fileStart and, when accepted,
// downloaded into a temporary folder of the checker and reported by fileDone (fileFailed when the
// download did not succeed); endUpgrade closes the run. With "#method=2" the first listed address
// is handed to the opener instead and the run ends there. A declined update ends silently.
//
// Safe by construction: only http, https and ftp addresses are fetched; redirects only to
// addresses at least as safe, at most 5; what is fetched is capped in size and time; downloaded
// files are never opened or run by the checker.
class UpdateChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateChecker)
    friend class UpdateFetcher;

public:
    using Opener = std::function<void(const QString& address)>;

    struct Limits
    {
        qint64 maxInfoBytes = 1 << 20; // larger information files count as unreachable
        qint64 maxFileBytes = 1 << 20; // larger downloads are skipped
        int transferTimeoutMs = 15000; // longest wait for the next byte
        int deadlineMs = 60000;        // longest time one transfer may take in all
    };

    // `programVersion` is the running program's "a.b.c.d". The default information file address is
    // defaultUpdateInfoUrl(); the default opener is OpenWebAddress.
    explicit UpdateChecker(QString programVersion, QObject* parent = nullptr);
    UpdateChecker(QString programVersion, QUrl infoUrl, Opener opener, QObject* parent = nullptr);
    ~UpdateChecker() override;

    const QString& programVersion() const { return m_programVersion; }
    void setProgramVersion(const QString& version) { m_programVersion = version; }
    const QUrl& infoUrl() const { return m_infoUrl; }
    void setInfoUrl(const QUrl& url) { m_infoUrl = url; }
    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }

    // Starts a check and returns at once. Returns false, and changes nothing, while a check runs.
    bool check();
    // Stops the running check: no further events come from it. Safe from any event handler and
    // when nothing runs.
    void abort();
    bool isRunning() const { return m_stage != Stage::Idle; }

signals:
    void noUpdateAvailable();
    void noInformationFile();
    void hostUnreachable();
    // An update is available; `message` is the information file's "#message". Default answer: no.
    void beginUpgrade(const QString& message, bool* proceed);
    // About to download `address`. Default answer: yes.
    void fileStart(const QString& address, bool* download);
    // `localPath` holds the downloaded file; it stays until the checker is destroyed.
    void fileDone(const QString& localPath);
    void fileFailed(const QString& address);
    // Every listed file was handled. The checker never restarts the program; a yes is reported
    // by restartRequested.
    void endUpgrade(bool* restart);
    void restartRequested();

private:
    enum class Stage
    {
        Idle,
        FetchingInfo,
        Downloading,
    };
    struct FetchResult;

    void ensureWorker();
    void fetch(const QUrl& url, qint64 maxBytes, std::function<void(const FetchResult&)> done);
    void post(std::function<void()> step);
    void deliver(std::function<void()> step);
    void infoFetched(const FetchResult& result);
    void offerNextFile();
    void fileFetched(const QString& address, const FetchResult& result);
    void finish();
    bool current(quint64 run) const { return run == m_run && m_stage != Stage::Idle; }

    QString m_programVersion;
    QUrl m_infoUrl;
    Opener m_opener;
    Limits m_limits;

    QThread* m_thread = nullptr;
    UpdateFetcher* m_fetcher = nullptr; // lives on m_thread
    std::unique_ptr<QTemporaryDir> m_downloads;

    Stage m_stage = Stage::Idle;
    quint64 m_run = 0; // numbers checks; results of an earlier one are dropped
    QStringList m_files;
    qsizetype m_nextFile = 0;
    int m_downloadCount = 0;
    std::deque<std::function<void()>> m_pending;
    bool m_delivering = false;
};

} // namespace tavimo
