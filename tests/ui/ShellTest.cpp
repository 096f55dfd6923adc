// A run of the program from the data module to the end, first and later runs.
#include "FileSizeLimit.h"
#include "PlayerSettings.h"
#include "ShellFixture.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTimer>

using namespace tavimo;

namespace {

// Runs the program's start and end on a temporary folder and checks what is asked, shown and
// stored. start() builds the data module and the main window, finish() shows, closes and destroys
// them, and storedConfiguration() reads the folder again with a store of its own. Calling start()
// after finish() is therefore a later run. What crosses runs is the folder and the fixture's
// records, such as answers and registered, which carry over until a test clears them.
class ShellTest : public ShellFixture
{};

TEST_F(ShellTest, FirstRunAsksInOrderAndWritesTheConfigurationBeforeTheFirstShow)
{
    answers.yesNoAnswers = {true}; // automatic updates: yes
    answers.skinAnswer = 5;        // Nextgen_red
    start();

    // Asserted rather than expected, because the checks below index the log.
    ASSERT_EQ(answers.log.size(), 3);
    EXPECT_EQ(answers.log[0], QStringLiteral("language"));
    EXPECT_TRUE(
        answers.log[1].startsWith(QStringLiteral("message:Tavimo can automatically check for updates.\r\n")));
    EXPECT_EQ(answers.log[2], QStringLiteral("skin"));
    EXPECT_EQ(answers.skinTitle, QStringLiteral("Select Skin"));
    EXPECT_EQ(answers.languageChoices.size(), 19) << "the built-in files were written before the chooser";
    EXPECT_EQ(answers.languageChoices.value(answers.languagePreselected), QStringLiteral("English"));
    EXPECT_EQ(registered, QStringList{QStringLiteral("tvpl /opt/tavimo/tavimo")});
    EXPECT_TRUE(configExistedBeforeShow);
    EXPECT_TRUE(form->FirstShowPending());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tavimo Free FLV Player V."))
        << "a program file without a version";
    EXPECT_EQ(form->session().volume(), 100) << "a first run starts at full volume";
    EXPECT_TRUE(form->findChild<QTimer*>(QStringLiteral("TimerAutoUpdate"))->isActive());

    // Read while the window still exists and before it was shown, so these values come from the
    // early write and not from the one at the end.
    const Configuration early = storedConfiguration();
    // A first run moves the count twice: 2 is on disk here and 3 after finish(). The next run then
    // starts with 3 and leaves 4.
    EXPECT_EQ(early.readInteger("general", "NumberOfExecutions", 0), 2);
    EXPECT_EQ(early.readString("general", "CurrentLanguage", ""), QByteArray("English"));
    // The number in the stored name is one above the index: answer 5 is kept as the name ending in
    // 6.
    EXPECT_EQ(early.readString("general", "Skin_Name", ""), QByteArray("spCompressedStoredSkin6"));
    EXPECT_TRUE(early.readBool("general", "CFG_AutoUpdate", false));

    finish();
    const Configuration stored = storedConfiguration();
    EXPECT_EQ(stored.readInteger("general", "NumberOfExecutions", 0), 3);
    // The default of -1 tells a missing key from a stored value.
    EXPECT_EQ(stored.readInteger("general", "spSkinSliderVolume.Value", -1), 100);
}

TEST_F(ShellTest, LaterRunAsksNothingAndComesBackWhereItWasLeft)
{
    answers.languageAnswer = -1; // the chooser closed with nothing selected
    start();
    EXPECT_EQ(data->CurrentLanguage, QStringLiteral("english"));
    form->setGeometry(100, 120, 700, 500);
    finish();

    // The first run's questions must go, or the check for an empty log would see them. The list of
    // registered types is kept on purpose, so a second registration would show up as size 2.
    answers.log.clear();
    start();
    EXPECT_TRUE(answers.log.isEmpty()) << answers.log.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(registered.size() == 1) << "the playlist type is registered on the first run only";
    EXPECT_EQ(form->geometry(), QRect(100, 120, 700, 500));
    EXPECT_EQ(form->NumberOfExecutions(), 3);
    finish();
    EXPECT_EQ(storedConfiguration().readInteger("general", "NumberOfExecutions", 0), 4);
}

TEST_F(ShellTest, StoredVolumeZeroComesBackAsFull)
{
    // Both 0 and anything above 100 come back as 100; 35 passes through unchanged.
    const struct
    {
        int stored;
        int expected;
    } cases[] = {{0, 100}, {35, 35}, {100, 100}, {250, 100}};
    for (const auto& c : cases) {
        // The value has to be on disk before start(), so it is written through a separate store.
        ConfigurationStore store(appDir(), QByteArray(Password));
        store.configuration().writeInteger("general", "spSkinSliderVolume.Value", c.stored);
        ASSERT_TRUE(store.SaveConfiguration().ok);
        start();
        EXPECT_EQ(form->session().volume(), c.expected) << c.stored;
        EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("spSkinShadowLabelVolume"))->text(),
                  QStringLiteral("%1 %").arg(c.expected));
        finish();
    }
}

TEST_F(ShellTest, AWindowAsLargeAsTheScreenStoresTheNormalBounds)
{
    start();
    finish(); // first run done
    start();
    const QSize screen = form->screen()->geometry().size();
    // Only the width is taken from the screen, and that alone must be enough for the normal bounds
    // to be stored instead of these.
    form->setGeometry(0, 0, screen.width(), 600);
    finish();
    const Configuration stored = storedConfiguration();
    // Nothing has set NormalBounds yet, so zeros are stored. Height and width are the telling
    // keys, as top and left would be 0 in the window's own geometry too.
    for (const char* key : {"self.top", "self.left", "self.height", "self.width"})
        EXPECT_EQ(stored.readInteger("general", key, -1), 0) << key;

    start();
    // The stored size of 0 by 0 must not be taken literally; the window still comes up at least
    // 270 each way.
    EXPECT_GE(form->width(), 270);
    EXPECT_GE(form->height(), 270);
    // The width is the last of the four values, so 400 and not 300 is expected in self.width.
    form->NormalBounds = WindowBounds{40, 50, 300, 400};
    form->setGeometry(0, 0, screen.width(), screen.height());
    finish();
    EXPECT_EQ(storedConfiguration().readInteger("general", "self.width", -1), 400);
}

TEST_F(ShellTest, StartsFullScreenAndOpensOnlyTheFirstArgument)
{
    start();
    finish();
    ConfigurationStore store(appDir(), QByteArray(Password));
    // Loaded before the change, so that saving keeps what the first run stored.
    store.load();
    store.configuration().writeBool("general", "isFullScreen", true);
    ASSERT_TRUE(store.SaveConfiguration().ok);

    for (const char* name : {"a.flv", "b.flv"}) {
        QFile f(path(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    start({.arguments = {path(QStringLiteral("a.flv")), path(QStringLiteral("b.flv"))}});
    int fullScreenRequests = 0;
    // Connected between start() and show(), so a count of 1 means that the request comes with the
    // first showing and not while the window is built.
    QObject::connect(form->action(QStringLiteral("ActionFullScreen")), &QAction::triggered,
                     [&] { ++fullScreenRequests; });
    form->show();
    EXPECT_EQ(fullScreenRequests, 1);
    EXPECT_EQ(form->session().flvSource(), path(QStringLiteral("a.flv")));
    EXPECT_FALSE(form->FirstShowPending());
    form->hide();
    form->show(); // later showings do nothing
    EXPECT_EQ(fullScreenRequests, 1);
    finish();
}

TEST_F(ShellTest, FlashBranchReportsAndClosesWithoutSaving)
{
    // The version holds one part per byte, highest first: 0x07000E00 is 7, 0, 14, 0, as in the
    // message.
    const struct
    {
        bool installed;
        quint32 version;
        const char* message;
        const char* page;
    } cases[] = {
        {true, 0x07000E00,
         "Tavimo Free FLV Player needs Flash 8 or higher to play FLV files\r\n"
         "Current version of Flash: 7.0.14.0",
         "download-updated-flash-player.htm"},
        {false, 0, "Tavimo Free FLV Player needs Flash 8 or higher", "download-flash-player.htm"},
    };
    for (const auto& c : cases) {
        // Emptying the folder makes each case a first run again. The answers and records are reset
        // for the same reason, as they would still hold the previous case.
        QDir(dir()).removeRecursively();
        QDir().mkpath(dir());
        answers = ScriptedInteraction();
        answers.yesNoAnswers = {true}; // restart after installing
        webPages.clear();
        restarted.clear();
        start({.windowsVersion = 8,
               .flashUnavailable = true,
               .flashInstalled = c.installed,
               .flashVersion = c.version,
               .arguments = {}});
        // Two entries instead of the usual three; the assertion also protects the index below.
        ASSERT_EQ(answers.log.size(), 2) << answers.log.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(answers.log[1], QStringLiteral("message:") + QLatin1String(c.message));
        EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Error);
        ASSERT_EQ(webPages.size(), 1);
        EXPECT_TRUE(webPages.first().endsWith(QLatin1String(c.page)));
        EXPECT_TRUE(registered.isEmpty());
        // This flag is what keeps finish() from writing the configuration that is looked for
        // further down.
        EXPECT_TRUE(data->SkipSaveOnExit);
        EXPECT_FALSE(form->FirstShowPending());
        EXPECT_TRUE(form->findChild<QTimer*>(QStringLiteral("TimerClose"))->isActive());
        EXPECT_FALSE(form->action(QStringLiteral("ActionAssociate"))->isVisible());
        finish();
        // The question about restarting is asked during finish(), as the log had only two entries
        // before it. The yes given above then hands the program's own path to restartProgram.
        EXPECT_TRUE(answers.log.last().startsWith(QStringLiteral("message:After Flash installation")));
        EXPECT_EQ(restarted, QStringList{QStringLiteral("/opt/tavimo/tavimo")});
        EXPECT_FALSE(QFile::exists(configPath())) << "nothing is saved";
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("lan_English.txt"))));
    }
}

TEST_F(ShellTest, NoFlashOnOtherSystemsRunsTheUsualDialogue)
{
    // Flash is missing as in the second case above, but windowsVersion is 0 instead of 8, and the
    // three usual questions return.
    start({.windowsVersion = 0,
           .flashUnavailable = true,
           .flashInstalled = false,
           .flashVersion = 0,
           .arguments = {}});
    EXPECT_EQ(answers.log.size(), 3);
    EXPECT_TRUE(webPages.isEmpty());
    EXPECT_FALSE(data->SkipSaveOnExit);
    finish();
    EXPECT_TRUE(QFile::exists(configPath()));
}

// As root, permissions do not stop a write; a file size limit of 0 does.
TEST_F(ShellTest, FirstRunInAFolderThatCannotBeWritten)
{
    {
        // The block limits this to the first run; the folder is inspected and the program started
        // again after it has ended.
        FileSizeLimit nothing(0);
        ASSERT_TRUE(nothing.active());
        start();
        finish();
    }

    // Hidden files count too, so a failed write may not leave even an empty or temporary file
    // behind.
    EXPECT_TRUE(QDir(dir()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(dir()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    answers.log.clear();
    start();
    // With nothing stored, the next start must take itself for a first run and ask for the
    // language again.
    EXPECT_TRUE(data->FirstRun());
    EXPECT_EQ(answers.log.value(0), QStringLiteral("language"));
    finish();
}

} // namespace
