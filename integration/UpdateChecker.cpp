/*
 * Fetches a small text file about the latest release, compares its version with the running
 * program's and, if the user agrees, downloads the listed files in turn or opens the first in the
 * browser. The path runs from check through infoFetched to offerNextFile, and then between
 * fileFetched and offerNextFile until the list is used up. Transfers run on a worker thread, and
 * their results return to the checker's thread as queued calls through post. Starting or aborting
 * a check raises m_run, which is how late results are recognised and dropped.
 */
#include "UpdateChecker.h"

#include "WebAccess.h"
#include "WebAddress.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#ifndef TAVIMO_UPDATE_INFO_URL
#error "TAVIMO_UPDATE_INFO_URL must be defined by the build"
#endif

namespace tavimo {

// --- The update information file ---------------------------------------------------------------

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isNameChar(QChar c)
{
    // The limit to codes below 128 is needed because isLetterOrNumber also accepts letters and
    // digits of other scripts.
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('_');
}

// Empty text, signs and spaces make this false, so compareWholeNumbers receives nothing but
// digits.
bool isWholeNumber(QStringView part)
{
    if (part.isEmpty())
        return false;
    for (QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Compares two whole numbers of any length written in decimal digits.
int compareWholeNumbers(QStringView a, QStringView b)
{
    // Leading zeros go, but the last digit stays, so "000" becomes "0" and not an empty text.
    auto significant = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == QLatin1Char('0'))
            ++i;
        return s.mid(i);
    };
    a = significant(a);
    b = significant(b);
    // Without leading zeros the longer number is the larger one, and at equal length text order is
    // number order. "010" against "9" becomes "10" against "9", two digits against one. Nothing is
    // converted, so nothing can overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

// Scans for entries of the form "#name = value" and skips all text around them. Names are stored
// in lower case, so "#Version=2.1" is found under "version".
QHash<QString, QString> updateInfoEntries(const QString& text)
{
    QHash<QString, QString> entries;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (text[i] != QLatin1Char('#')) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < size && isNameChar(text[j]))
            ++j;
        const QString name = text.mid(i + 1, j - i - 1).toLower();
        while (j < size && isBlank(text[j]))
            ++j;
        // A "#" without a name and "=" on the same line is ordinary text. The scan goes on just
        // one character later, so in "##version=1" the second "#" still starts an entry.
        if (name.isEmpty() || j >= size || text[j] != QLatin1Char('=')) {
            ++i;
            continue;
        }
        ++j;
        while (j < size && isBlank(text[j]))
            ++j;
        QString value;
        // A value in braces may span lines and contain "#", but not "}". If the closing brace is
        // missing, the rest of the text becomes the value.
        if (j < size && text[j] == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), j + 1);
            const qsizetype end = close < 0 ? size : close;
            value = text.mid(j + 1, end - j - 1);
            i = close < 0 ? size : close + 1;
        } else {
            // Without braces the value ends with its line. Scanning resumes there, so a "#" inside
            // an address is not taken for a new entry.
            qsizetype end = j;
            while (end < size && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
                ++end;
            value = text.mid(j, end - j);
            i = end;
        }
        // The first entry of a name wins. An entry with an empty value still counts as present.
        if (!entries.contains(name))
            entries.insert(name, value.trimmed());
    }
    return entries;
}

UpdateInfo parseUpdateInfo(const QString& text)
{
    const QHash<QString, QString> entries = updateInfoEntries(text);
    UpdateInfo info;
    // Presence is kept apart from the text: a file with an empty version is still an information
    // file, and infoFetched then finds no newer version in it.
    info.hasVersion = entries.contains(QStringLiteral("version"));
    info.version = entries.value(QStringLiteral("version"));
    info.message = entries.value(QStringLiteral("message"));
    // Just the exact value "2" selects the browser. A missing or different method means
    // downloading.
    info.openInBrowser = entries.value(QStringLiteral("method")) == QLatin1String("2");
    auto file = [&entries](const QString& name) { return entries.value(name); };
    // The first file is taken from url1, url0 or url, whichever is the first with text in it.
    // Missing and empty entries look the same here.
    QString first = file(QStringLiteral("url1"));
    if (first.isEmpty())
        first = file(QStringLiteral("url0"));
    if (first.isEmpty())
        first = file(QStringLiteral("url"));
    if (first.isEmpty())
        return info;
    info.files.append(first);
    // Numbering must have no gaps: url1, url2 and url4 give two files, as the search ends at the
    // missing url3.
    for (int n = 2;; ++n) {
        const QString next = file(QStringLiteral("url") + QString::number(n));
        if (next.isEmpty())
            break;
        info.files.append(next);
    }
    return info;
}

// Compares part by part, and the first difference decides. A missing part counts as 0, so "1.2"
// equals "1.2.0", and "1.10" is above "1.9" because 10 is above 9. If either part is not a plain
// number the two are compared as text, with case.
int compareVersions(const QString& a, const QString& b)
{
    const QStringList as = a.trimmed().split(QLatin1Char('.'));
    const QStringList bs = b.trimmed().split(QLatin1Char('.'));
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < qMax(as.size(), bs.size()); ++i) {
        const QString x = i < as.size() ? as[i].trimmed() : zero;
        const QString y = i < bs.size() ? bs[i].trimmed() : zero;
        const int c = isWholeNumber(x) && isWholeNumber(y) ? compareWholeNumbers(x, y)
                                                           : QString::compare(x, y, Qt::CaseSensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

QString decodeUpdateInfo(const QByteArray& bytes)
{
    // Stateless makes a character cut off at the end of the data an error, where the decoder would
    // otherwise wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    // On any UTF-8 error the whole text is read as Latin-1 instead, which gives every byte a
    // character and cannot fail.
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

bool isFetchableAddress(const QUrl& url)
{
    static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                        QStringLiteral("ftp")};
    // Relative and file addresses are turned away here, as are those without a host.
    return url.isValid() && schemes.contains(url.scheme().toLower()) && !url.host().isEmpty();
}

QString downloadFileName(const QUrl& url)
{
    // Takes the last part of the path, decoded, so the query is left out. "my%20setup.exe" has its
    // space replaced below and becomes "my_setup.exe".
    QString name = url.fileName(QUrl::FullyDecoded);
    for (QChar& c : name) {
        const bool safe = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') ||
                          c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!safe)
            c = QLatin1Char('_');
    }
    // Cut to the end of the name first: the cut can uncover a dot, and a name starting with one
    // would be a hidden file.
    if (name.size() > 100)
        name = name.right(100);
    // All leading dots go, so a name like ".." ends up empty and is replaced by the fallback.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QUrl defaultUpdateInfoUrl()
{
    return QUrl(QString::fromUtf8(TAVIMO_UPDATE_INFO_URL));
}

// --- Fetching, on the worker thread ------------------------------------------------------------

struct UpdateChecker::FetchResult
{
    enum class Outcome
    {
        Ok,
        HttpError,   // the server answered with an error status
        Unreachable, // no answer, a broken or refused connection, or too much or too slow
    };
    // The default is failure: an empty result reports an unreachable server, and fetch and check
    // use it that way when no transfer can start.
    Outcome outcome = Outcome::Unreachable;
    QByteArray body;
};

// One transfer at a time; everything here runs on the checker's worker thread.
class UpdateFetcher final : public QObject
{
public:
    using Result = UpdateChecker::FetchResult;
    using Done = std::function<void(const Result&)>;

    ~UpdateFetcher() override { cancel(); }

    void fetch(const QUrl& url, qint64 maxBytes, const UpdateChecker::Limits& limits, Done done)
    {
        if (!m_network)
            m_network = createWebAccess(); // on this thread, like its replies
        if (!m_network) {
            // Without the web module nothing can be fetched: as from a server that cannot be
            // reached, said from the event loop.
            QTimer::singleShot(0, this, [done = std::move(done)] { done(Result{}); });
            return;
        }
        WebRequest request;
        request.url = url;
        request.maxRedirects = 5;
        request.transferTimeoutMs = limits.transferTimeoutMs;
        request.bypassCache = true;
        request.readBufferSize = 64 * 1024;

        auto transfer = std::make_shared<Transfer>();
        transfer->reply = m_network->get(request);
        transfer->maxBytes = maxBytes;
        transfer->done = std::move(done);
        // From here on m_current is what keeps the transfer alive. Once it lets go, the callbacks
        // can no longer lock their weak pointers and do nothing.
        m_current = transfer;
        WebReply* reply = transfer->reply.get();

        // The callbacks hold the transfer weakly: it holds them.
        const std::weak_ptr<Transfer> weak = transfer;
        transfer->deadline = new QTimer(this);
        transfer->deadline->setSingleShot(true);
        connect(transfer->deadline, &QTimer::timeout, this, [this, weak] {
            if (const std::shared_ptr<Transfer> t = weak.lock())
                complete(*t, true);
        });
        // Limits the whole duration of the transfer, so a server that keeps sending in small
        // amounts is stopped as well.
        transfer->deadline->start(limits.deadlineMs);

        reply->onHeader = [this, weak] {
            const std::shared_ptr<Transfer> t = weak.lock();
            if (!t)
                return;
            const int status = t->reply->status();
            const qint64 length = t->reply->contentLength();
            // A success answer that announces too large a body is ended before the body is read.
            // The announcement is not relied on: readAvailable counts the bytes that really
            // arrive.
            if (status >= 200 && status < 300 && length > t->maxBytes)
                complete(*t, true);
        };
        reply->onReadyRead = [this, weak] {
            const std::shared_ptr<Transfer> t = weak.lock();
            if (t && !readAvailable(*t))
                complete(*t, true);
        };
        reply->onFinished = [this, weak] {
            // Bytes may still be waiting when the reply finishes, so they are read before the
            // result is judged. If they exceed the limit, the transfer counts as cut.
            if (const std::shared_ptr<Transfer> t = weak.lock())
                complete(*t, !readAvailable(*t));
        };
    }

    // Drops the running transfer; its result is not delivered.
    void cancel()
    {
        // m_current is emptied first and the transfer marked as completed, so a callback set off
        // while the reply is dropped cannot deliver a result.
        if (const std::shared_ptr<Transfer> t = std::exchange(m_current, nullptr)) {
            t->completed = true;
            t->deadline->stop();
            t->reply.reset();
        }
    }

private:
    struct Transfer
    {
        // Its timer may be the one that ends it.
        ~Transfer()
        {
            if (deadline)
                deadline->deleteLater();
        }

        std::unique_ptr<WebReply> reply;
        QPointer<QTimer> deadline;
        qint64 maxBytes = 0;
        QByteArray body;
        Done done;
        bool completed = false;
    };

    // Takes in what has arrived; false once the body is larger than allowed.
    static bool readAvailable(Transfer& t)
    {
        if (!t.reply)
            return true;
        while (t.reply->bytesAvailable() > 0) {
            // Asks for at most one byte more than allowed: with a limit of 10 and 8 held it asks
            // for 3. An eleventh byte proves the body too large, and memory use stays bounded.
            t.body += t.reply->read(t.maxBytes + 1 - t.body.size());
            if (t.body.size() > t.maxBytes)
                return false;
        }
        return true;
    }

    // Ends the transfer once; `cut` when it was stopped for its size or its duration. An unfinished
    // transfer is stopped by the deletion of its reply.
    void complete(Transfer& t, bool cut)
    {
        if (t.completed)
            return;
        // Set before anything else, since the deadline, the header, the data and the finish can
        // each lead here and only the first may deliver.
        t.completed = true;
        t.deadline->stop();
        // Deleted when this call ends, whoever holds the transfer.
        const std::unique_ptr<WebReply> reply = std::move(t.reply);
        const int status = reply->status();
        Result result;
        // An error status counts even for a transfer that was cut. Otherwise success needs a
        // complete reply without error and a 2xx status, or 0 where there is none. A remaining 3xx
        // status ends as unreachable.
        if (status >= 400) {
            result.outcome = Result::Outcome::HttpError;
        } else if (!cut && reply->isFinished() && reply->error() == WebError::None &&
                   (status == 0 || (status >= 200 && status < 300))) {
            result.outcome = Result::Outcome::Ok;
            result.body = std::move(t.body);
        }
        const Done done = std::move(t.done);
        // The transfer may go with m_current: nothing of it is used below.
        if (m_current.get() == &t)
            m_current = nullptr;
        done(result);
    }

    std::unique_ptr<WebAccess> m_network;
    std::shared_ptr<Transfer> m_current;
};

// --- The checker, on its own thread ------------------------------------------------------------

UpdateChecker::UpdateChecker(QString programVersion, QObject* parent)
    : UpdateChecker(std::move(programVersion), defaultUpdateInfoUrl(), {}, parent)
{}

UpdateChecker::UpdateChecker(QString programVersion, QUrl infoUrl, Opener opener, QObject* parent)
    : QObject(parent), m_programVersion(std::move(programVersion)), m_infoUrl(std::move(infoUrl)),
      m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("UpdateChecker"));
    // An empty opener is replaced here, so infoFetched can call m_opener without testing it.
    if (!m_opener)
        m_opener = [](const QString& address) { OpenWebAddress(address); };
}

UpdateChecker::~UpdateChecker()
{
    m_stage = Stage::Idle;
    ++m_run;
    if (m_thread) {
        // The fetcher is deleted on its thread once the thread's loop has ended.
        m_thread->quit();
        // Waiting is required: Qt ends the program when a QThread object is destroyed while its
        // thread still runs, and this one is a child of the checker.
        m_thread->wait();
    }
}

void UpdateChecker::ensureWorker()
{
    if (m_thread)
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("UpdateChecker"));
    // Created without a parent, because Qt does not move an object that has one to another thread.
    m_fetcher = new UpdateFetcher;
    m_fetcher->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_fetcher, &QObject::deleteLater);
    m_thread->start();
}

bool UpdateChecker::check()
{
    // One check at a time: false means that another is still under way, and nothing has been
    // changed.
    if (m_stage != Stage::Idle)
        return false;
    ++m_run;
    m_stage = Stage::FetchingInfo;
    m_files.clear();
    m_nextFile = 0;
    // An unusable address is reported like an unreachable server, but from the event loop, so the
    // caller has the return value before any signal arrives.
    if (!isFetchableAddress(m_infoUrl)) {
        const quint64 run = m_run;
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                post([this, run] {
                    if (current(run))
                        infoFetched(FetchResult{});
                });
            },
            Qt::QueuedConnection);
        return true;
    }
    fetch(m_infoUrl, m_limits.maxInfoBytes, [this](const FetchResult& result) { infoFetched(result); });
    return true;
}

void UpdateChecker::abort()
{
    m_stage = Stage::Idle;
    // The number changes at once, while the cancel reaches the worker later. A result already on
    // its way back is therefore dropped, and no signal tells of the abort.
    ++m_run;
    m_files.clear();
    if (UpdateFetcher* fetcher = m_fetcher)
        QMetaObject::invokeMethod(
            fetcher, [fetcher] { fetcher->cancel(); }, Qt::QueuedConnection);
}

void UpdateChecker::fetch(const QUrl& url, qint64 maxBytes, std::function<void(const FetchResult&)> done)
{
    ensureWorker();
    const quint64 run = m_run;
    // The fetcher and the limits are copied on this thread, so the worker does not read the
    // checker's members.
    UpdateFetcher* fetcher = m_fetcher;
    const Limits limits = m_limits;
    // The result hops back to this thread, where it is delivered only if its check still runs.
    auto back = [this, run, done = std::move(done)](const FetchResult& result) {
        QMetaObject::invokeMethod(
            this,
            [this, run, done, result] {
                post([this, run, done, result] {
                    if (current(run))
                        done(result);
                });
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        fetcher, [fetcher, url, maxBytes, limits, back] { fetcher->fetch(url, maxBytes, limits, back); },
        Qt::QueuedConnection);
}

void UpdateChecker::post(std::function<void()> step)
{
    // A signal handler may run an event loop of its own, for example for a message box, and
    // results can arrive during it. Queueing them keeps the steps in order and stops one from
    // running inside another.
    m_pending.push_back(std::move(step));
    if (m_delivering)
        return; // the running delivery takes it when its handler has returned
    const QPointer<UpdateChecker> alive(this);
    m_delivering = true;
    while (!m_pending.empty()) {
        // The step is taken out of the queue before it runs, as it may add further steps or delete
        // the checker together with the queue.
        const std::function<void()> next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
        if (!alive)
            return;
    }
    m_delivering = false;
}

// Called before the closing signals are emitted, so their handlers find the checker idle and may
// start a new check. m_run stays as it is.
void UpdateChecker::finish()
{
    m_stage = Stage::Idle;
    m_files.clear();
}

void UpdateChecker::infoFetched(const FetchResult& result)
{
    // The server answered, but with an error status, which is treated as the file not being there.
    // Getting no usable answer is reported separately below.
    if (result.outcome == FetchResult::Outcome::HttpError) {
        finish();
        emit noInformationFile();
        return;
    }
    if (result.outcome == FetchResult::Outcome::Unreachable) {
        finish();
        emit hostUnreachable();
        return;
    }
    const UpdateInfo info = parseUpdateInfo(decodeUpdateInfo(result.body));
    if (!info.hasVersion) {
        finish();
        emit noInformationFile();
        return;
    }
    // An equal or older version ends here: "1.2" on the server against a program "1.2.0" compares
    // as 0.
    if (compareVersions(info.version, m_programVersion) <= 0) {
        finish();
        emit noUpdateAvailable();
        return;
    }
    const QPointer<UpdateChecker> alive(this);
    const quint64 run = m_run;
    // The handler answers through the pointer, so it must run directly during the emit. With no
    // handler the answer stays false and nothing is downloaded.
    bool proceed = false;
    emit beginUpgrade(info.message, &proceed);
    // During the signal the handler may have deleted the checker or aborted the check, so this
    // comes before any member is used for the next step.
    if (!alive || !current(run))
        return;
    if (!proceed) {
        finish();
        return;
    }
    if (info.openInBrowser) {
        finish();
        // Only the first file matters in the browser case. If it is missing or not a fetchable
        // address, the check ends without a further signal.
        if (!info.files.isEmpty() && isFetchableAddress(QUrl(info.files.first())))
            m_opener(info.files.first());
        return;
    }
    m_stage = Stage::Downloading;
    m_files = info.files;
    m_nextFile = 0;
    offerNextFile();
}

// Goes through the list until a download starts, then returns; fileFetched calls it again for the
// rest. Declined and unusable addresses are passed over in the loop.
void UpdateChecker::offerNextFile()
{
    const QPointer<UpdateChecker> alive(this);
    const quint64 run = m_run;
    while (m_nextFile < m_files.size()) {
        // The index moves on before the signal, so an address is offered once, whatever becomes of
        // it.
        const QString address = m_files.at(m_nextFile++);
        // Without a handler the file is downloaded: the user has already agreed to the upgrade as
        // a whole.
        bool download = true;
        emit fileStart(address, &download);
        if (!alive || !current(run))
            return;
        if (!download)
            continue;
        const QUrl url(address);
        if (!isFetchableAddress(url)) {
            emit fileFailed(address);
            if (!alive || !current(run))
                return;
            continue;
        }
        fetch(url, m_limits.maxFileBytes,
              [this, address](const FetchResult& result) { fileFetched(address, result); });
        return;
    }
    // Reached also when files failed or were declined, or when the list was empty, so endUpgrade
    // does not mean that every file arrived.
    finish();
    bool restart = false;
    emit endUpgrade(&restart);
    // finish left m_run unchanged, so an equal number shows that the handler neither aborted nor
    // began another check.
    if (alive && restart && run == m_run)
        emit restartRequested();
}

void UpdateChecker::fileFetched(const QString& address, const FetchResult& result)
{
    const QPointer<UpdateChecker> alive(this);
    const quint64 run = m_run;
    QString localPath;
    if (result.outcome == FetchResult::Outcome::Ok) {
        // One temporary folder serves all downloads. QTemporaryDir deletes it on destruction, so
        // the files last no longer than m_downloads does.
        if (!m_downloads)
            m_downloads = std::make_unique<QTemporaryDir>();
        // Each file gets a numbered folder of its own, so two files called "setup.exe" end up as
        // "1/setup.exe" and "2/setup.exe" and keep their names.
        const QString folder =
            m_downloads->isValid() ? m_downloads->filePath(QString::number(++m_downloadCount)) : QString();
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            QFile file(QDir(folder).filePath(downloadFileName(QUrl(address))));
            // The flush brings out write errors, such as a full disk, that buffering would hide
            // until later. The path is set only if all three steps succeed.
            if (file.open(QIODevice::WriteOnly) && file.write(result.body) == result.body.size() &&
                file.flush())
                localPath = file.fileName();
        }
    }
    if (localPath.isEmpty())
        emit fileFailed(address);
    else
        emit fileDone(localPath);
    if (!alive || !current(run))
        return;
    // A failed file does not end the upgrade; the next one is offered all the same.
    offerNextFile();
}

} // namespace tavimo
