/*
 * Checks the update code in two layers: first the functions that parse, decode, compare and name,
 * fed from tables of literals, then UpdateChecker itself against a loopback HTTP server. In the
 * second layer a test sets the server's answers, builds a checker with short limits, attaches a
 * Recorder and runs the event loop until the check is over. The recorded events and the server's
 * request list are then compared with the expected ones. The server lives on the test's own
 * thread, so it answers only while that loop runs. A Recorder has to be attached before check(),
 * because it also gives the answers the checker asks for through bool pointers.
 */
#include "UpdateChecker.h"

#include "HttpTestServer.h"
#include "QtPrinting.h"

#include <memory>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tavimo;

namespace {

// --- The information file ------------------------------------------------------------------------

TEST(UpdateInfoTest, EntriesAreFoundAnywhereWithoutRegardToCase)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* value; // nullptr: absent
    };
    // A value runs to the end of its line and is trimmed, so in "#url=... #url2=..." the second
    // entry is part of url's value and url2 stays absent. A value that opens with a brace runs
    // across line breaks to the closing brace, or to the end of the text if none comes, and a
    // "#version=9.9" inside it is no entry. Of two entries with the same name the first counts.
    const Case cases[] = {
        {"#version=2.3.0.0\r\n", "version", "2.3.0.0"},
        {"#VerSion=2.4\n#other=1", "version", "2.4"},
        {"some text before #version=3.0.0.1 and after\r\nnext line", "version", "3.0.0.1 and after"},
        {"#version = 1.2 \t\r\n", "version", "1.2"},
        {"#version=", "version", ""},
        {"#message={New:\r\n- faster\r\n- smaller\r\n}", "message", "New:\r\n- faster\r\n- smaller"},
        {"#message={unterminated\nstill it", "message", "unterminated\nstill it"},
        {"#message={see #version=9.9}\n#version=1.0", "version", "1.0"},
        {"#url=http://a.example/x #url2=http://b.example/y", "url",
         "http://a.example/x #url2=http://b.example/y"},
        {"#url=http://a.example/x #url2=http://b.example/y", "url2", nullptr},
        {"#version=1\n#version=2", "version", "1"},
        {"# version=1", "version", nullptr},
        {"#versions=1", "version", nullptr},
        {"#version: 1", "version", nullptr},
        {"", "version", nullptr},
    };
    for (const Case& c : cases) {
        const QHash<QString, QString> entries = updateInfoEntries(QString::fromUtf8(c.text));
        const QString name = QLatin1String(c.name);
        // QString treats a null and an empty string as equal, so presence is checked on its own:
        // "#version=" must give an entry with an empty value, "#versions=1" no entry for version
        // at all.
        EXPECT_EQ(entries.contains(name), c.value != nullptr) << c.text;
        if (c.value) {
            EXPECT_EQ(entries.value(name), QString::fromUtf8(c.value)) << c.text;
        }
    }
}

TEST(UpdateInfoTest, FilesAreNumberedConsecutivelyFromOne)
{
    struct Case
    {
        const char* text;
        QStringList files;
    };
    // The list ends at the first number that is missing or empty: url1 and url3 give one file, and
    // an empty url1 gives none although url2 is there. A plain url or url0 takes the place of a
    // missing url1, but url1 wins over url when both exist. The order of the lines does not
    // matter.
    const Case cases[] = {
        {"#url1=a\n#url2=b\n#url3=c", {"a", "b", "c"}},
        {"#url3=c\n#URL1=a\n#Url2=b", {"a", "b", "c"}},
        {"#url1=a\n#url3=c", {"a"}},
        {"#url0=a\n#url2=b", {"a", "b"}},
        {"#url=a\n#url2=b", {"a", "b"}},
        {"#url=x\n#url1=a", {"a"}},
        {"#url2=b\n#url3=c", {}},
        {"#url1=\n#url2=b", {}},
        {"#version=1", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseUpdateInfo(QString::fromUtf8(c.text)).files, c.files) << c.text;
}

TEST(UpdateInfoTest, ParsesVersionMessageAndMethod)
{
    const UpdateInfo info = parseUpdateInfo(
        QStringLiteral("[update]\r\n#Version=2.4.0.0\r\n#METHOD=2\r\n#message={Line one\r\nLine two}\r\n"));
    EXPECT_TRUE(info.hasVersion);
    EXPECT_EQ(info.version, QStringLiteral("2.4.0.0"));
    EXPECT_EQ(info.message, QStringLiteral("Line one\r\nLine two"));
    EXPECT_TRUE(info.openInBrowser);

    // The whole trimmed value has to be 2; "22" would pass if only the first character were looked
    // at.
    const std::pair<const char*, bool> methods[] = {
        {"#method=2", true}, {"#method= 2 ", true}, {"#method=1", false}, {"#method=22", false}, {"", false}};
    for (const auto& [text, browser] : methods)
        EXPECT_EQ(parseUpdateInfo(QLatin1String(text)).openInBrowser, browser) << text;
    // The flag is separate from the text, so that a file with other entries but no version can be
    // told from one whose version is empty.
    EXPECT_FALSE(parseUpdateInfo(QStringLiteral("#message=x")).hasVersion);
}

TEST(UpdateInfoTest, VersionsCompareLeftToRight)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"2.3.0.0", "2.3.0.0", 0},
        {"2.3.0.1", "2.3.0.0", 1},
        {"3.0.0.0", "2.9.9.9", 1},
        {"2.10.0.0", "2.9.0.0", 1}, // as numbers, not as text
        {"2.3", "2.3.0.0", 0},
        {"2.3.0.0.1", "2.3", 1},
        {"02.003.0.0", "2.3.0.0", 0},
        {"99999999999999999999.0", "9.0", 1},
        {"2.3.0.beta", "2.3.0.alpha", 1},
        {"2.3.0.b", "2.3.0.10", 1}, // a part that is not a number: its text decides
        {"10.a", "9.b", 1},         // earlier parts decide first
        {"2.3.0.0a", "2.3.0.0", 1},
        {"abc", "abd", -1},
        {"1.0.0.0", "", 1},
        {"", "", 0},
        {" 2.3.0.0 ", "2.3.0.0", 0},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        // The result has to be exactly -1, 0 or 1, not just a number of the right sign.
        EXPECT_EQ(compareVersions(a, b), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must turn the sign, so each row tests both directions and rows
        // with 0 must be equal both ways.
        EXPECT_EQ(compareVersions(b, a), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(UpdateInfoTest, DecodesUtf8ElseLatin1)
{
    // The three leading bytes are the UTF-8 byte order mark, which must not end up in the text.
    EXPECT_EQ(decodeUpdateInfo("\xEF\xBB\xBF#message=caf\xC3\xA9"), QStringLiteral("#message=caf\u00E9"));
    // A lone E9 byte opens a longer UTF-8 sequence that never completes, here because the input
    // ends and in the next line because a space follows. The input is then read as Latin-1, where
    // E9 is the accented letter.
    EXPECT_EQ(decodeUpdateInfo("#message=caf\xE9"), QStringLiteral("#message=caf\u00E9"));
    EXPECT_EQ(decodeUpdateInfo("caf\xE9 #version=1"), QStringLiteral("caf\u00E9 #version=1"));
}

TEST(UpdateInfoTest, OnlyWebAddressesAreFetched)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://www.x.example/update.inf", true},
        {"HTTPS://www.x.example/a", true},
        {"ftp://ftp.x.example/urls.txt", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:a@x.example", false},
        {"data:text/plain,hello", false},
        {"http://", false},
        {"www.x.example/urls.txt", false},
        {"", false},
    };
    for (const auto& [address, fetched] : cases)
        EXPECT_EQ(isFetchableAddress(QUrl(QLatin1String(address))), fetched) << address;
}

TEST(UpdateInfoTest, DownloadNamesKeepTheAddressFileName)
{
    // The name is what follows the last slash after percent decoding, so "..%2F..%2Fetc%2Fpasswd"
    // leaves just "passwd" and no directory part. Query and fragment are ignored, a blank becomes
    // an underscore and leading dots are dropped. If nothing remains, as with a path that ends in
    // a slash or is only "%2E%2E", the name is "download".
    const std::pair<const char*, const char*> cases[] = {
        {"http://x.example/files/urls.txt", "urls.txt"},
        {"http://x.example/files/URLS.TXT?x=1#y", "URLS.TXT"},
        {"http://x.example/a%20b.txt", "a_b.txt"},
        {"http://x.example/dir%2Fc.txt", "c.txt"},
        {"http://x.example/..%2F..%2Fetc%2Fpasswd", "passwd"},
        {"http://x.example/%2E%2E%2F%2E%2E%2Furls.txt", "urls.txt"},
        {"http://x.example/.profile", "profile"},
        {"http://x.example/files/", "download"},
        {"http://x.example", "download"},
        {"http://x.example/%2E%2E", "download"},
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(downloadFileName(QUrl(QLatin1String(address))), QLatin1String(name)) << address;
    // A long name loses its beginning, not its end, so the extension survives: of these 309
    // characters the last 100 stay, 91 times "a" and then "-urls.txt".
    const QString longName = downloadFileName(
        QUrl(QStringLiteral("http://x.example/") + QString(300, u'a') + QStringLiteral("-urls.txt")));
    EXPECT_EQ(longName.size(), 100);
    EXPECT_TRUE(longName.endsWith(QLatin1String("-urls.txt")));

    // The cut to 100 characters must not leave a hidden file's name: a dot at the cut is removed.
    const std::pair<QString, QString> cuts[] = {
        {QString(200, u'a') + QStringLiteral(".") + QString(99, u'b'), QString(99, u'b')},
        {QString(200, u'a') + QStringLiteral("...") + QString(97, u'b'), QString(97, u'b')},
        {QString(200, u'.') + QStringLiteral("urls.txt"), QStringLiteral("urls.txt")},
        {QString(150, u'.'), QStringLiteral("download")},
    };
    // In the first case the last 100 of 300 characters are a dot and 99 times "b", so 99 remain
    // once the dot is gone. The dots therefore have to be removed after the cut, not only before
    // it. The message shows the length, since the names are long runs of one character.
    for (const auto& [name, expected] : cuts)
        EXPECT_EQ(downloadFileName(QUrl(QStringLiteral("http://x.example/") + name)), expected)
            << name.size();
}

TEST(UpdateInfoTest, DefaultAddressIsTheBuildSetting)
{
    // The macro has to be a string literal, because QStringLiteral builds its data at compile
    // time.
    EXPECT_EQ(defaultUpdateInfoUrl(), QUrl(QStringLiteral(TAVIMO_EXPECTED_UPDATE_INFO_URL)));
    // A checker built from a version alone falls back to the default address.
    EXPECT_EQ(UpdateChecker(QStringLiteral("1.0.0.0")).infoUrl(), defaultUpdateInfoUrl());
}

// --- The checker against a real server ---------------------------------------------------------

constexpr int Patience = 30000; // ms; far beyond the checker's own limits below

// Records the checker's events in order and answers its questions.
class Recorder final
{
public:
    explicit Recorder(UpdateChecker& checker) : m_checker(checker)
    {
        // An overlapping event is flagged but still recorded, so the event list shows which one it
        // was.
        auto note = [this](const QString& event) {
            if (m_inHandler)
                overlapped = true;
            events.append(event);
        };
        // These connections have no receiver object: they last as long as the checker and their
        // lambdas point to this Recorder. The checker must not emit any of these signals after the
        // Recorder is gone.
        QObject::connect(&checker, &UpdateChecker::noUpdateAvailable,
                         [note] { note(QStringLiteral("noUpdate")); });
        QObject::connect(&checker, &UpdateChecker::noInformationFile,
                         [note] { note(QStringLiteral("noInfo")); });
        QObject::connect(&checker, &UpdateChecker::hostUnreachable,
                         [note] { note(QStringLiteral("unreachable")); });
        // The lambda runs inside the emit, so the value written through the pointer is there when
        // the checker goes on. handled() comes last because it may abort the check or run a nested
        // event loop; the event and the answer must be in place by then.
        QObject::connect(&checker, &UpdateChecker::beginUpgrade,
                         [this, note](const QString& message, bool* proceed) {
                             note(QStringLiteral("begin:") + message);
                             *proceed = beginAnswer;
                             handled(QStringLiteral("begin"));
                         });
        QObject::connect(&checker, &UpdateChecker::fileStart,
                         [this, note](const QString& address, bool* download) {
                             // Only the path is recorded, since the server's port differs from run
                             // to run. The answer is yes for addresses that contain "urls.txt" in
                             // upper or lower case, which turns down a file such as setup.bin.
                             note(QStringLiteral("start:") + QUrl(address).path());
                             *download = address.toLower().contains(QLatin1String("urls.txt"));
                             handled(QStringLiteral("start"));
                         });
        QObject::connect(&checker, &UpdateChecker::fileDone, [this, note](const QString& localPath) {
            // The event holds just the file name, as the folder is the checker's choice; the full
            // path is kept in localPaths for reading the file later.
            note(QStringLiteral("done:") + QFileInfo(localPath).fileName());
            localPaths.append(localPath);
            handled(QStringLiteral("done"));
        });
        QObject::connect(&checker, &UpdateChecker::fileFailed, [note](const QString& address) {
            note(QStringLiteral("failed:") + QUrl(address).path());
        });
        QObject::connect(&checker, &UpdateChecker::endUpgrade, [note](bool* restart) {
            note(QStringLiteral("end"));
            *restart = false;
        });
    }

    // Runs one check to its end.
    void run()
    {
        // A failed assertion leaves only this function, not the test that called it; here it
        // avoids waiting for a check that never started.
        ASSERT_TRUE(m_checker.check());
        waitUntilIdle();
    }
    void waitUntilIdle()
    {
        // qWaitFor processes events while it polls, which is what lets the checker and the server
        // make progress.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_checker.isRunning(); }, Patience))
            << "the check hangs";
        // One more pass delivers events that were still queued when the checker became idle.
        QCoreApplication::processEvents();
    }

    // Copied into the proceed pointer at each begin event; false declines the update.
    bool beginAnswer = true;
    QString abortAt;                 // "begin", "start" or "done": the handler aborts the check
    std::function<void()> inHandler; // runs inside the first begin handler
    // Each entry is a short name; where the signal carries a message, address or path, a colon and
    // the relevant part of it follow.
    QStringList events;
    QStringList localPaths;
    bool overlapped = false; // an event arrived while a handler was still running

private:
    // Called at the end of the begin, start and done handlers, thus still inside the checker's
    // signal. An empty abortAt matches none of the three names.
    void handled(const QString& event)
    {
        if (event == abortAt)
            m_checker.abort();
        if (event == QLatin1String("begin") && inHandler) {
            m_inHandler = true;
            // The exchange empties inHandler before the call, so a second begin event inside the
            // nested loop would not run it again.
            std::exchange(inHandler, nullptr)();
            m_inHandler = false;
        }
    }

    UpdateChecker& m_checker;
    // True only while inHandler runs; note() reads it to detect an overlapping event.
    bool m_inHandler = false;
};

// Gives each test a fresh server and a list of the addresses handed to the browser. Checkers keep
// a callback into this object, so they must not outlive the test.
class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()); }

    std::unique_ptr<UpdateChecker> makeChecker(const QString& infoUrl,
                                               const QString& version = QStringLiteral("2.3.0.0"))
    {
        // The callback stands in for opening a browser: the address is only written down.
        auto checker = std::make_unique<UpdateChecker>(
            version, QUrl(infoUrl), [this](const QString& address) { opened.append(address); });
        UpdateChecker::Limits limits;
        // The limits are low so that bad answers hit them within seconds. The 200 KiB bodies used
        // below exceed 64 KiB. A trickling server sends a byte every 20 ms, so it is never quiet
        // for 700 ms, and in 2500 ms it delivers only about 125 bytes; neither an idle limit nor
        // the size limit would stop it, so the deadline has to.
        limits.maxInfoBytes = 64 * 1024;
        limits.maxFileBytes = 64 * 1024;
        limits.transferTimeoutMs = 700;
        limits.deadlineMs = 2500;
        checker->setLimits(limits);
        return checker;
    }
    std::unique_ptr<UpdateChecker> makeChecker()
    {
        return makeChecker(server.url(QStringLiteral("/update.inf")));
    }

    // Replaces the earlier answer for this path, so a test can change what the next check will
    // find.
    void serveInfo(const QByteArray& text) { server.serve(QStringLiteral("/update.inf"), text); }

    // Lets whatever is still under way arrive, so that a stray event would be seen.
    static void settle() { QTest::qWait(300); }

    HttpTestServer server;
    QStringList opened;
};

TEST_F(UpdateCheckerTest, OutcomeFollowsTheOfferedVersion)
{
    struct Case
    {
        const char* program;
        const char* offered;
        const char* event;
    };
    // An empty program version is older than a numbered one, and versions that are not numbers are
    // compared as text: "abc" is no update for "abd". The information has no message, hence
    // nothing after the colon in "begin:".
    const Case cases[] = {
        {"2.3.0.0", "2.3.0.0", "noUpdate"},
        {"2.3.0.0", "2.2.9.9", "noUpdate"},
        {"2.3.0.0", "2.3.0.1", "begin:"},
        {"2.9.0.0", "2.10.0.0", "begin:"},
        {"2.3.0.alpha", "2.3.0.beta", "begin:"},
        {"abd", "abc", "noUpdate"},
        {"", "1.0.0.0", "begin:"},
    };
    for (const Case& c : cases) {
        serveInfo(QByteArray("#version=") + c.offered + "\r\n");
        auto checker = makeChecker(server.url(QStringLiteral("/update.inf")), QLatin1String(c.program));
        Recorder recorder(*checker);
        // Declining ends the check at the begin event, so the expected list has one entry for
        // either outcome.
        recorder.beginAnswer = false;
        recorder.run();
        settle();
        // Comparing the whole list also catches a second outcome or a stray event that arrived
        // during settle().
        EXPECT_EQ(recorder.events, QStringList{QLatin1String(c.event)}) << c.program << " / " << c.offered;
    }
}

TEST_F(UpdateCheckerTest, AnErrorStatusOrAFileWithoutVersionIsNoInformationFile)
{
    using Response = HttpTestServer::Response;
    // The status decides before the content: the first body offers a newer version but comes with
    // a 404. The 512 KiB error page is over the 64 KiB limit, yet it must count as a missing file
    // and not as an unreachable host.
    const Response cases[] = {
        Response::with(404, "#version=9.9.9.9"),
        Response::with(500, "oops"),
        Response::with(403),
        Response::with(404, QByteArray(512 * 1024, 'x')), // larger than any information file
        Response::with(200, "<html>a web page, no version</html>"),
    };
    for (const auto& response : cases) {
        server.serve(QStringLiteral("/update.inf"), response);
        auto checker = makeChecker();
        Recorder recorder(*checker);
        recorder.run();
        settle();
        EXPECT_EQ(recorder.events, QStringList{QStringLiteral("noInfo")}) << response.status;
    }
}

TEST_F(UpdateCheckerTest, UnreachableOrMisbehavingServersEndAsHostUnreachable)
{
    using Mode = HttpTestServer::Mode;
    using Response = HttpTestServer::Response;
    server.serve(QStringLiteral("/silent"), Response::behaving(Mode::Silent));
    server.serve(QStringLiteral("/trickle"), Response::behaving(Mode::Trickle));
    // Without a Content-Length the excess shows only while the body arrives. The valid version at
    // the start must not be used, although it comes well before the limit is reached.
    server.serve(QStringLiteral("/huge"),
                 Response::sized("#version=9.0.0.0\r\n" + QByteArray(200 * 1024, '#'), -2));
    // The opposite case: 100 MiB are announced, but 16 bytes follow and the connection closes.
    server.serve(QStringLiteral("/announced"), Response::sized("#version=9.0.0.0", 100 * 1024 * 1024));
    // Every answer points back to the same path, so the check ends only if the number of redirects
    // is limited.
    server.serve(QStringLiteral("/loop"), Response::redirect(302, "/loop"));
    // The scheme rule has to hold for the target of a redirect too, not just for the first
    // address.
    server.serve(QStringLiteral("/to-file"), Response::redirect(302, "file:///etc/passwd"));
    const QString cases[] = {
        HttpTestServer::closedPortUrl(),          server.url(QStringLiteral("/silent")),
        server.url(QStringLiteral("/trickle")),   server.url(QStringLiteral("/huge")),
        server.url(QStringLiteral("/announced")), server.url(QStringLiteral("/loop")),
        server.url(QStringLiteral("/to-file")),   QStringLiteral("file:///etc/hostname"),
        QStringLiteral("not an address"),
    };
    // The last two addresses cannot be fetched at all, yet run() requires check() to return true
    // for them: the failure is reported as an event like the others.
    for (const QString& url : cases) {
        auto checker = makeChecker(url);
        Recorder recorder(*checker);
        recorder.run();
        settle();
        EXPECT_EQ(recorder.events, QStringList{QStringLiteral("unreachable")}) << url.toStdString();
    }
}

TEST_F(UpdateCheckerTest, ARedirectWithinTheServerIsFollowed)
{
    // The Location is a bare path, so it has to be resolved against the address of the request.
    server.serve(QStringLiteral("/moved"), HttpTestServer::Response::redirect(301, "/update.inf"));
    serveInfo("#version=2.3.0.0");
    auto checker = makeChecker(server.url(QStringLiteral("/moved")));
    Recorder recorder(*checker);
    recorder.run();
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("noUpdate")});
    EXPECT_EQ(server.requests, (QStringList{QStringLiteral("/moved"), QStringLiteral("/update.inf")}));
}

TEST_F(UpdateCheckerTest, AnAcceptedUpdateOffersEveryListedFileAndDownloadsTheAcceptedOnes)
{
    const QByteArray list = "http://www.one.example/\r\nwww.two.example\r\n";
    server.serve(QStringLiteral("/files/urls.txt"), list);
    // The literal is split because E is a hexadecimal digit and would otherwise become part of the
    // escape before it.
    server.serve(QStringLiteral("/files/setup.bin"), QByteArray("\x7F"
                                                                "ELF",
                                                                4));
    // Differs from the first file only in case. Both contents are compared below, so one download
    // must not replace the other.
    server.serve(QStringLiteral("/files/URLS.TXT"), "upper");
    server.serve(QStringLiteral("/files/big-urls.txt"), QByteArray(200 * 1024, 'w'));
    server.serve(QStringLiteral("/files/after-gap-urls.txt"), "never");
    auto file = [this](const char* name) {
        return server.url(QLatin1String("/files/") + QLatin1String(name)).toUtf8();
    };
    // No answer is set for missing-urls.txt, so the server gives a 404, and big-urls.txt is over
    // the 64 KiB file limit. Number 6 is left out, so the list ends after url5 and url7 is neither
    // offered nor fetched.
    serveInfo("#version=2.4.0.0\r\n#message={What is new:\r\n- more}\r\n#url1=" + file("urls.txt") +
              "\r\n#url2=" + file("setup.bin") + "\r\n#url3=" + file("URLS.TXT") +
              "\r\n#url4=" + file("missing-urls.txt") + "\r\n#url5=" + file("big-urls.txt") +
              "\r\n#url7=" + file("after-gap-urls.txt") + "\r\n");
    auto checker = makeChecker();
    Recorder recorder(*checker);
    recorder.run();
    settle();

    // A declined file leaves only its start event, and a failed one does not stop the rest: the
    // files come strictly one after the other and the end event still follows.
    const QStringList expected = {
        "begin:What is new:\r\n- more",
        "start:/files/urls.txt",
        "done:urls.txt",
        "start:/files/setup.bin",
        "start:/files/URLS.TXT",
        "done:URLS.TXT",
        "start:/files/missing-urls.txt",
        "failed:/files/missing-urls.txt",
        "start:/files/big-urls.txt",
        "failed:/files/big-urls.txt",
        "end",
    };
    EXPECT_EQ(recorder.events, expected);
    EXPECT_FALSE(recorder.overlapped);
    EXPECT_FALSE(server.requests.contains(QStringLiteral("/files/setup.bin"))) << "answered no: not fetched";
    EXPECT_FALSE(server.requests.contains(QStringLiteral("/files/after-gap-urls.txt")));
    // Must stop the test on failure, because the loop below indexes both entries.
    ASSERT_EQ(recorder.localPaths.size(), 2);
    const QByteArray bodies[] = {list, "upper"};
    for (int i = 0; i < 2; ++i) {
        QFile f(recorder.localPaths[i]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << recorder.localPaths[i].toStdString();
        EXPECT_EQ(f.readAll(), bodies[i]);
        // Downloaded files must not carry an execute permission for anyone.
        EXPECT_FALSE(f.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
    EXPECT_TRUE(opened.isEmpty());

    // The downloads live as long as the checker.
    checker.reset();
    // The recorder still refers to the destroyed checker; from here on only its stored lists may
    // be used.
    EXPECT_FALSE(QFile::exists(recorder.localPaths[0]));
}

TEST_F(UpdateCheckerTest, ADeclinedUpdateEndsWithoutFurtherEvents)
{
    serveInfo("#version=3.0.0.0\n#url1=" + server.url(QStringLiteral("/urls.txt")).toUtf8());
    // The file is really served, so a download in spite of the refusal would show up in the
    // request list.
    server.serve(QStringLiteral("/urls.txt"), "www.x.example");
    auto checker = makeChecker();
    Recorder recorder(*checker);
    recorder.beginAnswer = false;
    recorder.run();
    settle();
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("begin:")});
    EXPECT_EQ(server.requests, QStringList{QStringLiteral("/update.inf")});
}

TEST_F(UpdateCheckerTest, MethodTwoOpensTheFirstAddressInsteadOfDownloading)
{
    const QByteArray first = server.url(QStringLiteral("/download.htm")).toUtf8();
    serveInfo("#version=3.0.0.0\n#method=2\n#url1=" + first +
              "\n#url2=" + server.url(QStringLiteral("/urls.txt")).toUtf8());
    for (const bool answer : {true, false}) {
        // Both lists belong to the fixture and would otherwise still hold the entries of the
        // previous round.
        opened.clear();
        server.requests.clear();
        auto checker = makeChecker();
        Recorder recorder(*checker);
        recorder.beginAnswer = answer;
        recorder.run();
        settle();
        EXPECT_EQ(recorder.events, QStringList{QStringLiteral("begin:")});
        // On a yes just the first address goes to the browser and url2 is ignored. In both rounds
        // the information file is the only request, and no start or end event follows.
        EXPECT_EQ(opened, answer ? QStringList{QString::fromUtf8(first)} : QStringList());
        EXPECT_EQ(server.requests, QStringList{QStringLiteral("/update.inf")});
    }

    // Only web addresses go to the browser.
    serveInfo("#version=3.0.0.0\n#method=2\n#url1=file:///etc/passwd");
    // The recorder below answers yes by default, so only the kind of address can keep this list
    // empty.
    opened.clear();
    auto checker = makeChecker();
    Recorder recorder(*checker);
    recorder.run();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheckerTest, AbortFromAHandlerStopsEverything)
{
    server.serve(QStringLiteral("/a-urls.txt"), "a");
    server.serve(QStringLiteral("/b-urls.txt"), "b");
    serveInfo("#version=3.0.0.0\n#url1=" + server.url(QStringLiteral("/a-urls.txt")).toUtf8() +
              "\n#url2=" + server.url(QStringLiteral("/b-urls.txt")).toUtf8());
    struct Case
    {
        const char* abortAt;
        QStringList events;
        QStringList requests;
    };
    // At "start" the handler has already answered yes for a-urls.txt when it aborts, so the abort
    // must outweigh the answer and no request may go out. At "done" the first file is complete and
    // the second must not even be offered.
    const Case cases[] = {
        {"begin", {"begin:"}, {"/update.inf"}},
        {"start", {"begin:", "start:/a-urls.txt"}, {"/update.inf"}},
        {"done", {"begin:", "start:/a-urls.txt", "done:a-urls.txt"}, {"/update.inf", "/a-urls.txt"}},
    };
    for (const Case& c : cases) {
        server.requests.clear();
        auto checker = makeChecker();
        Recorder recorder(*checker);
        recorder.abortAt = QLatin1String(c.abortAt);
        recorder.run();
        settle();
        EXPECT_EQ(recorder.events, c.events) << c.abortAt;
        EXPECT_EQ(server.requests, c.requests) << c.abortAt;
        EXPECT_FALSE(checker->isRunning());
    }
}

TEST_F(UpdateCheckerTest, AbortDuringATransferDeliversNothingAndAllowsANewCheck)
{
    server.serve(QStringLiteral("/update.inf"),
                 HttpTestServer::Response::behaving(HttpTestServer::Mode::Silent));
    auto checker = makeChecker();
    Recorder recorder(*checker);
    ASSERT_TRUE(checker->check());
    // A second call is refused and must leave the running check untouched.
    EXPECT_FALSE(checker->check()) << "a check is already running";
    // Waits until the server has read the request, so that the abort meets a transfer that is
    // really under way.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !server.requests.isEmpty(); }, Patience));
    checker->abort();
    EXPECT_FALSE(checker->isRunning());
    QTest::qWait(checker->limits().deadlineMs + 500); // past the point where the transfer would have failed
    EXPECT_TRUE(recorder.events.isEmpty()) << recorder.events.join(u'|').toStdString();

    // The same checker is used again, so this also shows that the aborted transfer left nothing
    // behind that blocks or disturbs a new check.
    serveInfo("#version=1.0.0.0");
    recorder.run();
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("noUpdate")});
    checker->abort(); // nothing runs: no effect
    EXPECT_FALSE(checker->isRunning());
}

TEST_F(UpdateCheckerTest, EventsComeOneAtATimeEvenAcrossANestedEventLoop)
{
    serveInfo("#version=3.0.0.0");
    auto checker = makeChecker();
    Recorder recorder(*checker);
    // Runs inside the begin signal of the first check, so the checker is still in its own emit
    // when it is aborted and started again.
    recorder.inHandler = [&] {
        // A handler that stops this check, starts the next one and then runs a modal loop long enough
        // for the next outcome to come back from the network.
        checker->abort();
        serveInfo("#version=1.0.0.0");
        EXPECT_TRUE(checker->check());
        // The first request belongs to the aborted check, the second to the new one. The wait
        // after it gives the answer time to arrive while the handler is still active.
        EXPECT_TRUE(QTest::qWaitFor([this] { return server.requests.size() >= 2; }, Patience));
        QTest::qWait(300);
        EXPECT_EQ(recorder.events.size(), 1) << "nothing while the handler runs";
    };
    ASSERT_TRUE(checker->check());
    // Waits for the number of events, as the noUpdate outcome may be delivered only after the
    // begin handler has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.events.size() >= 2; }, Patience));
    recorder.waitUntilIdle();
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("begin:"), QStringLiteral("noUpdate")}));
    EXPECT_FALSE(recorder.overlapped);
}

TEST_F(UpdateCheckerTest, DestroyingTheCheckerDuringATransferIsSafe)
{
    server.serve(QStringLiteral("/silent"), HttpTestServer::Response::behaving(HttpTestServer::Mode::Silent));
    server.serve(QStringLiteral("/trickle"),
                 HttpTestServer::Response::behaving(HttpTestServer::Mode::Trickle));
    // The two paths cover two states of a transfer: no byte received yet, and a body that is still
    // arriving.
    for (const char* path : {"/silent", "/trickle"}) {
        server.requests.clear();
        auto checker = makeChecker(server.url(QLatin1String(path)));
        Recorder recorder(*checker);
        ASSERT_TRUE(checker->check());
        ASSERT_TRUE(QTest::qWaitFor([this] { return !server.requests.isEmpty(); }, Patience));
        // Long enough for the trickling server to send about five bytes.
        QTest::qWait(100);
        // The event loop keeps running in settle() afterwards, so a late reply or timer that still
        // reached for the checker would come up here.
        checker.reset();
        settle();
        EXPECT_TRUE(recorder.events.isEmpty()) << path;
    }
}

} // namespace
