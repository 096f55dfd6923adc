// The main window's update checks against a real HTTP server: the outcomes, the messages, the
// date of the last answer, and the handling of a downloaded address list.
#include "../integration/HttpTestServer.h"
#include "ShellFixture.h"
#include "UpdateChecker.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tavimo;

namespace {

// Drives the main window's update check against a local HTTP server and checks what the user is
// told, which requests are made and which date is stored. A test serves its replies, calls
// startWith() to write the settings and start a run whose checker points at the server, and then
// starts a check by hand or through the shortened timer; both ways wait until the checker is idle.
// The server lives through all runs of a test, while the form and its checker are new in each run.
// Each run is ended with finish() before the next one starts.
constexpr int Patience = 30000;        // ms; far beyond the checker's limits set below
constexpr char Today[] = "2026-12-15"; // the fixture's today
// A date before today, which makes an automatic check due. It also shows whether a check has
// changed the stored date.
constexpr char Earlier[] = "2026-12-01";

class UpdateFlowTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(server.listening());
        start();
        finish(); // the first run is over: later starts ask nothing
        answers.log.clear();
    }

    // Starts a later run with the stored automatic-check settings, its checker pointed at the test
    // server and given the version the program file would carry.
    void startWith(bool autoUpdate, const QByteArray& lastCheck)
    {
        // The settings go to disk through a store of its own before start(), because the new run
        // reads them while starting.
        ConfigurationStore store(appDir(), QByteArray(Password));
        store.load();
        store.configuration().writeBool("general", "CFG_AutoUpdate", autoUpdate);
        store.configuration().writeString("general", "CFG_AutoUpdate_Date", lastCheck);
        ASSERT_TRUE(store.SaveConfiguration().ok);
        start();
        // The checker is a child of the form, so it has to be looked up again after each start.
        checker = form->findChild<UpdateChecker*>();
        ASSERT_NE(checker, nullptr);
        // Done before the automatic check's timer can fire, so that no request goes to the
        // program's usual address.
        checker->setInfoUrl(QUrl(server.url(QStringLiteral("/update.inf"))));
        checker->setProgramVersion(QStringLiteral("2.3.0.0"));
        UpdateChecker::Limits limits;
        // Short limits let the case of the silent server end within seconds, far below Patience.
        limits.transferTimeoutMs = 700;
        limits.deadlineMs = 2500;
        checker->setLimits(limits);
    }

    QTimer* timer(const char* name) const { return form->findChild<QTimer*>(QLatin1String(name)); }

    void checkManually()
    {
        form->action(QStringLiteral("ActionCheckForUpdates"))->trigger();
        waitUntilIdle();
    }

    // Lets the start's automatic check run now instead of 5 seconds later.
    void checkAutomatically()
    {
        QTimer* automatic = timer("TimerAutoUpdate");
        ASSERT_TRUE(automatic->isActive());
        // Setting the interval of a running QTimer restarts it, so it fires on the next pass of
        // the event loop.
        automatic->setInterval(0);
        // Waiting for the timer first matters: before it has fired the checker isn't running yet,
        // and waitUntilIdle() would return at once.
        ASSERT_TRUE(QTest::qWaitFor([automatic] { return !automatic->isActive(); }, Patience));
        waitUntilIdle();
    }

    void waitUntilIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !checker->isRunning(); }, Patience)) << "the check hangs";
        // Delivers events that were still queued when the checker became idle.
        QCoreApplication::processEvents();
    }

    // Builds the complete log line, prefix included, so that tests can compare it with the whole
    // log.
    QString message(const char* ident) const
    {
        return QStringLiteral("message:") + data->GetLanguageString("messages", ident);
    }
    // The date as the running form holds it; the one on disk is read with storedConfiguration()
    // after finish().
    QByteArray lastCheck() const { return form->settings().autoUpdateDate; }

    HttpTestServer server;
    // Owned by the form: valid from startWith() until finish().
    UpdateChecker* checker = nullptr;
};

TEST_F(UpdateFlowTest, NoUpdateIsReportedOnlyToTheUserAndAlwaysDated)
{
    // The same version that startWith() gives the checker, so there is nothing newer to offer.
    server.serve(QStringLiteral("/update.inf"), "#version=2.3.0.0\r\n");

    startWith(false, Earlier);
    checkManually();
    EXPECT_EQ(answers.log, QStringList{message("UpgraderNoUpdateAvailable")});
    EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Information);
    EXPECT_EQ(lastCheck(), QByteArray(Today));
    EXPECT_TRUE(form->ManualUpdateCheck);
    finish();
    EXPECT_EQ(storedConfiguration().readString("general", "CFG_AutoUpdate_Date", ""), QByteArray(Today));

    // The same reply to an automatic check: no message, but the date moves on just the same.
    answers.log.clear();
    startWith(true, Earlier);
    checkAutomatically();
    EXPECT_TRUE(answers.log.isEmpty()) << answers.log.join(u'|').toStdString();
    EXPECT_FALSE(form->ManualUpdateCheck);
    EXPECT_EQ(lastCheck(), QByteArray(Today));
    finish();
}

TEST_F(UpdateFlowTest, AnOfferedUpdateIsAskedEvenAutomaticallyAndDeclinedStaysDated)
{
    // The message stands in braces and runs over two lines; the question must show it without the
    // braces and with its line break.
    server.serve(QStringLiteral("/update.inf"),
                 "#version=2.4.0.0\r\n#message={Faster.\r\nSmaller.}\r\n#url1=" +
                     server.url(QStringLiteral("/urls.txt")).toUtf8() + "\r\n");
    server.serve(QStringLiteral("/urls.txt"), "www.x.example");
    answers.yesNoAnswers = {false};
    startWith(true, Earlier);
    checkAutomatically();
    EXPECT_EQ(answers.log,
              QStringList{message("UpgraderCanUpgrade") + QStringLiteral("\r\n\r\nFaster.\r\nSmaller.")});
    EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Confirmation);
    EXPECT_EQ(lastCheck(), QByteArray(Today));
    // After a refusal the address list is never requested, although the server offers it.
    EXPECT_EQ(server.requests, QStringList{QStringLiteral("/update.inf")});
    EXPECT_TRUE(webPages.isEmpty());
    EXPECT_FALSE(timer("TimerClose")->isActive());
    finish();
}

TEST_F(UpdateFlowTest, AnAcceptedUpdateOpensTheListedPagesLastFirstAndCloses)
{
    // The list mixes web and FTP addresses with a mail address, an empty line, and an address in
    // capitals with spaces around it. The last two lines must be opened, the spaces trimmed; the
    // mail address and the empty line must be skipped.
    server.serve(QStringLiteral("/files/URLS.txt"), "http://one.example/first\r\n"
                                                    "mailto:someone@x.example\r\n"
                                                    "\r\n"
                                                    "  WWW.x.example  \r\n"
                                                    "ftp://three.example/third\r\n");
    server.serve(QStringLiteral("/files/setup.exe"), "MZ");
    // The program file comes first and the address list second, so the checker has to pick the
    // list out by itself.
    server.serve(QStringLiteral("/update.inf"),
                 "#version=2.4.0.0\r\n#url1=" + server.url(QStringLiteral("/files/setup.exe")).toUtf8() +
                     "\r\n#url2=" + server.url(QStringLiteral("/files/URLS.txt")).toUtf8() + "\r\n");
    answers.yesNoAnswers = {true};
    startWith(false, Earlier);
    QStringList downloaded;
    QObject::connect(checker, &UpdateChecker::fileDone,
                     [&](const QString& path) { downloaded.append(path); });
    // The spies are connected before the check because the closing timer may already fire while
    // checkManually() waits. That is also why the check at the end accepts a count above 0 before
    // it waits.
    QSignalSpy ends(checker, &UpdateChecker::endUpgrade);
    QSignalSpy closing(timer("TimerClose"), &QTimer::timeout);

    checkManually();
    EXPECT_EQ(webPages,
              (QStringList{QStringLiteral("ftp://three.example/third"), QStringLiteral("WWW.x.example"),
                           QStringLiteral("http://one.example/first")}));
    EXPECT_EQ(server.requests,
              (QStringList{QStringLiteral("/update.inf"), QStringLiteral("/files/URLS.txt")}))
        << "only the address list is downloaded";
    // Must hold before downloaded[0] is read.
    ASSERT_EQ(downloaded.size(), 1);
    EXPECT_FALSE(QFile::exists(downloaded[0])) << "the list is deleted once read";
    EXPECT_EQ(ends.count(), 0) << "the update was stopped after the list";
    EXPECT_EQ(lastCheck(), QByteArray(Today));
    EXPECT_TRUE(closing.count() > 0 || closing.wait(Patience)) << "the window closes";
    finish();
}

TEST_F(UpdateFlowTest, FailuresAreReportedOnlyToTheUserAndLeaveTheDate)
{
    using Response = HttpTestServer::Response;
    struct Case
    {
        const char* name;
        // Applied after startWith(), which sets the address itself and would undo a change made
        // earlier.
        std::function<void(HttpTestServer&, UpdateChecker&)> breakIt;
        const char* ident;
    };
    const Case cases[] = {
        {"no information file",
         [](HttpTestServer& server, UpdateChecker&) {
             server.serve(QStringLiteral("/update.inf"), Response::with(404));
         },
         "UpgraderNoInfoFile"},
        {"host unreachable",
         [](HttpTestServer&, UpdateChecker& checker) {
             checker.setInfoUrl(QUrl(HttpTestServer::closedPortUrl()));
         },
         "UpgraderHostUnreachable"},
        {"server silent",
         [](HttpTestServer& server, UpdateChecker&) {
             // The connection is accepted but never answered, so the checker's own time limits end
             // the check. The message is the same as for an unreachable host.
             server.serve(QStringLiteral("/update.inf"), Response::behaving(HttpTestServer::Mode::Silent));
         },
         "UpgraderHostUnreachable"},
    };
    for (const Case& c : cases) {
        answers.log.clear();
        startWith(false, Earlier);
        c.breakIt(server, *checker);
        checkManually();
        EXPECT_EQ(answers.log, QStringList{message(c.ident)}) << c.name;
        EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Error) << c.name;
        EXPECT_EQ(lastCheck(), QByteArray(Earlier)) << c.name;
        finish();

        // The same failure once more as an automatic check, which must stay silent and leave the
        // date, in memory and on disk.
        answers.log.clear();
        startWith(true, Earlier);
        c.breakIt(server, *checker);
        checkAutomatically();
        EXPECT_TRUE(answers.log.isEmpty()) << c.name;
        EXPECT_EQ(lastCheck(), QByteArray(Earlier)) << c.name;
        finish();
        EXPECT_EQ(storedConfiguration().readString("general", "CFG_AutoUpdate_Date", ""),
                  QByteArray(Earlier));
    }
}

TEST_F(UpdateFlowTest, NoAutomaticCheckOnADayThatHasOneNorWhenSwitchedOn)
{
    // Today's date is already stored, so the start doesn't set the timer.
    startWith(true, Today);
    EXPECT_FALSE(timer("TimerAutoUpdate")->isActive());
    finish();

    startWith(false, Earlier);
    EXPECT_FALSE(timer("TimerAutoUpdate")->isActive());
    QAction* toggle = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemAutoCheckUpdate"));
    ASSERT_NE(toggle, nullptr);
    // Switching the setting on changes it at once but doesn't start a check in the current run.
    toggle->trigger();
    EXPECT_TRUE(form->settings().autoUpdate);
    // Leaves time for a wrongly started check to show up before the timer, the checker and the
    // requests are examined.
    QTest::qWait(200);
    EXPECT_FALSE(timer("TimerAutoUpdate")->isActive());
    EXPECT_FALSE(checker->isRunning());
    EXPECT_TRUE(server.requests.isEmpty());
    finish();

    // The counterpart: switched on and with an older date, the start does set the timer, so the
    // negative checks above mean something.
    startWith(true, Earlier);
    EXPECT_TRUE(timer("TimerAutoUpdate")->isActive());
    finish();
}

} // namespace
