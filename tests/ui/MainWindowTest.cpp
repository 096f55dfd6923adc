// The main window's controls, commands, popup menu and texts.
#include "ImageButton.h"
#include "ProgramVersion.h"
#include "ShellFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace tavimo;

namespace {

// Checks the main window through its menu, its actions and its buttons, and compares what they
// show with the settings behind them. SetUp() goes through the first run and closes it again, so
// each test brings up its own form, normally with start(), and ends it with finish(). Tests that
// care about what is kept read storedConfiguration() after finish(), which shows what the next
// start would find rather than what is in memory. Dialog replies come from answers, while
// registered and webPages hold what the commands asked of the system.
class MainWindowTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        start();
        finish(); // the first run is over: later starts ask nothing
        answers.log.clear();
    }

    // The popup menu's entries as "name" lines, submenus indented, separators by name.
    static QStringList structure(const QMenu* menu, const QString& indent = QString())
    {
        QStringList lines;
        for (const QAction* item : menu->actions()) {
            // The mark says that an entry can be checked, not that it is checked at the moment, so
            // the listing stays the same when a toggle changes.
            lines.append(indent + item->objectName() +
                         (item->isCheckable() ? QStringLiteral(" [x]") : QString()));
            // A submenu's lines follow its own entry, two spaces deeper: MenuItemSpeed, then "
            // MenuItemSpeed25 [x]". The language submenu is left out because its entries depend on
            // the language files found; LanguageMenuSwitchesTheTexts looks into it.
            if (item->menu() && item->objectName() != QLatin1String("MenuItemLanguage"))
                lines += structure(item->menu(), indent + QStringLiteral("  "));
        }
        return lines;
    }
};

TEST_F(MainWindowTest, PopupMenuStructure)
{
    start();
    // Compared as a whole, so order, nesting and check marks all count: a new menu entry has to be
    // added here at its exact place. With no recent files, that submenu holds just its separator
    // and the clearing entry.
    const QStringList expected = {
        "MenuItemPlaylist", "MenuItemOpenFile", "MenuItemOpenURL", "MenuItemRecentFiles", "  N10",
        "  MenuItemClearRecentFiles", "MenuItemFLVInfo", "MenuItemCheckRepairFLV", "MenuItemSaveAsMp4", "MenuItemSetStartA", "MenuItemSetEndB", "MenuItemSaveAB", "MenuItemClearAB", "MenuItemRecordStream [x]", "MenuItemPaste", "N1",
        "MenuItemOriginalSize", "MenuItem2XSize", "MenuItemFullScreen", "MenuItemPreserveAspectRatio [x]",
        "MenuItemAlwaysOnTop [x]", "MenuItemMute [x]", "MenuItemRepeat [x]", "MenuItemSpeed", "  MenuItemSpeed25 [x]", "  MenuItemSpeed50 [x]", "  MenuItemSpeed75 [x]", "  MenuItemSpeed100 [x]", "  MenuItemSpeed125 [x]", "  MenuItemSpeed150 [x]", "  MenuItemSpeed200 [x]", "  MenuItemSpeed300 [x]", "  MenuItemSpeed400 [x]", "MenuItemAudioTrack", "MenuItemSubtitles",
        "  MenuItemSubtitlesOff [x]", "  N9", "  MenuItemLoadSubtitles", "MenuItemVideoSmoothing [x]",
        "MenuItemHardwareDecoding [x]", "MenuItemResumePlayback [x]", "MenuItemSeekPreview [x]", "MenuItemLiveSafeBuffer [x]", "N7",
        "MenuItemVideoTools", "MenuItemVideoEditor", "N3", "MenuItemCheckUpdate", "MenuItemAutoCheckUpdate [x]",
        "N5", "MenuItemHelp", "MenuItemTavimoLinks", "  MenuItemWishList", "  MenuItemNewsletterSubscription",
        "  MenuItemContact", "N6", "MenuItemUsefulLinks", "  MenuItemFLVConverter", "  MenuItemFLVDownload",
        "  MenuItemFLVEncoder", "  MenuItemFLVLinks", "N8", "MenuItemLanguage", "MenuItemAssociateFLV",
        "MenuItemSelectSkin", "MenuItemShowHints [x]", "MenuItemNewWindowPerFile [x]", "N4", "MenuItemVersion", "MenuItemExit",
    };
    EXPECT_EQ(structure(form->popupMenu()), expected);

    auto item = [this](const char* name) {
        return form->popupMenu()->findChild<QAction*>(QLatin1String(name));
    };
    EXPECT_EQ(item("MenuItemOpenFile")->text(), QStringLiteral("Open MEDIA file"));
    EXPECT_EQ(item("MenuItemOpenURL")->text(), QStringLiteral("Open FLV URL")) << "key openURL, any case";
    EXPECT_EQ(item("MenuItemVideoTools")->text(), QStringLiteral("VIDEO TOOLS (open web page)"));
    EXPECT_EQ(item("MenuItemCheckRepairFLV")->text(), QStringLiteral("Check and repair FLV…"));
    EXPECT_EQ(item("MenuItemSaveAsMp4")->text(), QStringLiteral("Save as MP4…"));
    EXPECT_EQ(item("MenuItemVersion")->text(), form->windowTitle());
    EXPECT_EQ(item("MenuItemExit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
    // First-run defaults: repeat on, sound on, not on top, smoothing, aspect ratio and hints on.
    EXPECT_TRUE(item("MenuItemRepeat")->isChecked());
    EXPECT_FALSE(item("MenuItemMute")->isChecked());
    EXPECT_FALSE(item("MenuItemAlwaysOnTop")->isChecked());
    EXPECT_TRUE(item("MenuItemVideoSmoothing")->isChecked());
    EXPECT_TRUE(item("MenuItemPreserveAspectRatio")->isChecked());
    EXPECT_TRUE(item("MenuItemShowHints")->isChecked());
    EXPECT_TRUE(item("MenuItemResumePlayback")->isChecked());
    EXPECT_TRUE(item("MenuItemSeekPreview")->isChecked());
    EXPECT_EQ(item("MenuItemResumePlayback")->text(), QStringLiteral("Resume where I stopped"));
    EXPECT_FALSE(item("MenuItemAutoCheckUpdate")->isChecked());
    // The safer live buffer is off until chosen; the choice reaches the session.
    EXPECT_FALSE(item("MenuItemLiveSafeBuffer")->isChecked());
    // trigger() flips a checkable action before its handlers run, so the mark and the session
    // should agree afterwards.
    item("MenuItemLiveSafeBuffer")->trigger();
    EXPECT_TRUE(item("MenuItemLiveSafeBuffer")->isChecked());
    EXPECT_TRUE(form->session().liveSafeBuffer());
    finish();
}

TEST_F(MainWindowTest, EveryShortcutReachesItsAction)
{
    start();
    form->show();
    QApplication::setActiveWindow(form.get());
    // Qt delivers a window's shortcuts only while that window is active; without this wait the key
    // presses below could go nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Kept as a list so that repeated keys survive; the set made from it below is smaller as soon
    // as two actions share one. Qt treats such a key as ambiguous and triggers neither action.
    const QList<QKeySequence> all = [&] {
        QList<QKeySequence> keys;
        for (const QAction* a : form->actionList())
            keys += a->shortcuts();
        return keys;
    }();
    EXPECT_EQ(QSet<QKeySequence>(all.begin(), all.end()).size(), all.size()) << "no shortcut is used twice";

    // The order of the keys within a row matters, since shortcuts() is compared as a list and its
    // first key is the primary one, the one menus show.
    const std::pair<const char*, QList<QKeySequence>> table[] = {
        {"ActionFullScreen", {Qt::Key_F11, Qt::Key_F}},
        {"ActionHelp", {Qt::Key_F1}},
        {"ActionVolumeUp", {Qt::Key_F9, Qt::Key_Up}},
        {"ActionVolumeDown", {Qt::Key_F8, Qt::Key_Down}},
        {"ActionMuteONMuteOFF", {Qt::Key_F7, Qt::Key_M}},
        {"ActionFullScreenAltEnter", {Qt::ALT | Qt::Key_Return}},
        {"ActionFullScreenExit", {Qt::Key_Escape}},
        {"ActionPlayPause", {Qt::CTRL | Qt::Key_P, Qt::Key_Space}},
        {"ActionStop", {Qt::CTRL | Qt::Key_S}},
        {"ActionRewind", {Qt::CTRL | Qt::SHIFT | Qt::Key_B, Qt::Key_Left}},
        {"ActionFastForward", {Qt::CTRL | Qt::SHIFT | Qt::Key_F, Qt::Key_Right}},
        {"ActionOpenFile", {Qt::CTRL | Qt::Key_O}},
        {"ActionOpenURL", {Qt::CTRL | Qt::Key_U}},
        {"ActionFLVInfo", {Qt::CTRL | Qt::Key_I}},
        {"ActionRepeatONRepatOFF", {Qt::CTRL | Qt::Key_R}},
        {"ActionAlwaysOnTopONOFF", {Qt::CTRL | Qt::Key_T}},
        {"ActionOriginalSize", {Qt::CTRL | Qt::Key_1}},
        {"Action2XSize", {Qt::CTRL | Qt::Key_2}},
        {"ActionIncreaseZoom", {Qt::Key_Equal, Qt::KeypadModifier | Qt::Key_Plus, Qt::Key_Plus}},
        {"ActionDecreaseZoom", {Qt::Key_Minus, Qt::KeypadModifier | Qt::Key_Minus}},
        {"ActionPaste", {Qt::CTRL | Qt::Key_V}},
        {"ActionPlaylist", {Qt::CTRL | Qt::Key_E}},
        {"ActionNextTrack", {Qt::CTRL | Qt::Key_F, Qt::Key_Greater}},
        {"ActionPreviousTrack", {Qt::CTRL | Qt::Key_B, Qt::Key_Less}},
        {"ActionSpeedDown", {Qt::Key_BracketLeft}},
        {"ActionSpeedUp", {Qt::Key_BracketRight}},
        {"ActionSpeedNormal", {Qt::Key_Backspace}},
        {"ActionFrameForward", {Qt::Key_Period}},
        {"ActionFrameBack", {Qt::Key_Comma}},
        {"ActionPhoto", {Qt::Key_S}},
        {"ActionSeekBackShort", {Qt::SHIFT | Qt::Key_Left}},
        {"ActionSeekForwardShort", {Qt::SHIFT | Qt::Key_Right}},
        {"ActionSeekBackLong", {Qt::CTRL | Qt::Key_Left}},
        {"ActionSeekForwardLong", {Qt::CTRL | Qt::Key_Right}},
        {"ActionSpeedHalf", {Qt::Key_BraceLeft}},
        {"ActionSpeedDouble", {Qt::Key_BraceRight}},
    };
    for (const auto& [name, keys] : table) {
        QAction* action = form->action(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->shortcuts(), keys) << name;
        // A new spy for each action counts the presses of its own keys alone: ActionFullScreen has
        // F11 and F, so it must end at 2.
        QSignalSpy spy(action, &QAction::triggered);
        for (const QKeySequence& key : keys) {
            // Each sequence in the table is a single combination, so the first element is the
            // whole of it. It is split for keyClick(): Ctrl+Shift+B becomes Key_B with the Ctrl
            // and Shift modifiers.
            const QKeyCombination combination = key[0];
            QTest::keyClick(form.get(), combination.key(), combination.keyboardModifiers());
        }
        EXPECT_EQ(spy.count(), keys.size()) << name;
    }
    // The design's 37 actions in its order, then the keys most players share.
    EXPECT_EQ(form->actionList().size(), 48);
    EXPECT_EQ(form->actionList().first()->objectName(), QStringLiteral("ActionFullScreen"));
    // Counted from zero, 36 is the 37th action, which leaves 48 - 37 = 11 behind it. An action
    // inserted earlier in the list would shift this one.
    EXPECT_EQ(form->actionList().at(36)->objectName(), QStringLiteral("ActionPreviousTrack"));
    // Not pressed here: it would close the window.
    EXPECT_EQ(form->action(QStringLiteral("ActionExit"))->shortcuts(),
              (QList<QKeySequence>{Qt::CTRL | Qt::Key_X, Qt::CTRL | Qt::Key_Q}));
    // Kept for the end, as the key presses above need the window open. The form object outlives
    // the closing, so finish() can still be called on it.
    form->action(QStringLiteral("ActionExit"))->trigger();
    EXPECT_FALSE(form->isVisible());
    finish();
}

TEST_F(MainWindowTest, ButtonsAndTheirHints)
{
    start();
    // Two-state controls are pairs of buttons in the same place, of which one is visible: Play and
    // Pause both sit at 98, 0, and with nothing playing Play is the one shown. The repeat, on-top
    // and mute pairs work the same way.
    const struct
    {
        const char* name;
        QRect geometry;
        bool visible;
        const char* hint;
    } buttons[] = {
        {"PNGButtonStop", {2, 0, 24, 24}, true, "Stop"},
        {"PNGButtonPlay", {98, 0, 24, 24}, true, "Play"},
        {"PNGButtonPause", {98, 0, 24, 24}, false, "Pause"},
        {"PNGButtonOpenFile", {34, 34, 24, 22}, true, "Open MEDIA file"},
        {"PNGButtonToggleRepeat", {98, 32, 24, 24}, true, "Toggle Repeat"},
        {"PNGButtonRepeat", {98, 32, 24, 24}, false, "Repeat"},
        {"PNGButtonAlwaysOnTopNO", {162, 32, 25, 24}, true, "Not Always show Tavimo"},
        {"PNGButtonAlwaysOnTopYES", {162, 32, 25, 24}, false, "Always show Tavimo"},
        {"PNGButtonMute", {226, 32, 24, 24}, true, "Mute"},
        {"PNGButtonToggleMute", {226, 32, 24, 24}, false, "Toggle Mute"},
        {"PNGButtonExit", {0, 0, 24, 24}, false, "Exit from Tavimo"},
    };
    for (const auto& b : buttons) {
        const auto* button = form->findChild<ImageButton*>(QLatin1String(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        // The exit button's rectangle in the table is only a filler and is not compared; its
        // hidden state and its hint are.
        if (qstrcmp(b.name, "PNGButtonExit") != 0) {
            EXPECT_EQ(button->geometry(), b.geometry) << b.name;
        }
        // isHidden() tells whether the button itself was hidden; isVisible() would also be false
        // whenever the window is not shown.
        EXPECT_EQ(!button->isHidden(), b.visible) << b.name;
        EXPECT_EQ(button->toolTip(), QLatin1String(b.hint)) << b.name;
    }
    EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("FlashPlayerControlFLVPlayer"))->toolTip(),
              QStringLiteral("Double Click To Full Screen\r\nRight Click To Menu"));
    EXPECT_EQ(form->findChild<QSlider*>(QStringLiteral("spSkinScrollBarSeek"))->toolTip(),
              QStringLiteral("Seeking Bar"));
    EXPECT_EQ(form->toolTip(), QStringLiteral("Right Click To Menu"));

    // A click executes the button's action.
    QSignalSpy spy(form->action(QStringLiteral("ActionOpenFile")), &QAction::triggered);
    QTest::mouseClick(form->findChild<ImageButton*>(QStringLiteral("PNGButtonOpenFile")), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    finish();
}

TEST_F(MainWindowTest, LanguageMenuSwitchesTheTexts)
{
    // Written before start(), so that the file is there when the language list is built. The part
    // of the file name after "lan_" becomes the entry's name and caption.
    QFile klingon(path(QStringLiteral("lan_Klingon.txt")));
    ASSERT_TRUE(klingon.open(QIODevice::WriteOnly));
    klingon.write("[buttons]\r\nPlay=baH\r\n[menus]\r\nExit=mej\r\nLanguage=Hol\r\n");
    klingon.close();
    start();
    // The submenu and the entry that opens it share this object name, so the type asked for is
    // what selects the menu.
    QMenu* languages = form->popupMenu()->findChild<QMenu*>(QStringLiteral("MenuItemLanguage"));
    ASSERT_NE(languages, nullptr);
    const QList<QAction*> entries = languages->actions();
    // Klingon and the closing entry for a new language are among the 21, which leaves 19 others.
    ASSERT_EQ(entries.size(), 21);
    EXPECT_EQ(entries.last()->objectName(), QStringLiteral("MenuItemCreateLanguage"));
    EXPECT_EQ(entries.last()->text(), QStringLiteral("CREATE / SEND NEW LANGUAGE (open web page)"));
    QAction* english = languages->findChild<QAction*>(QStringLiteral("MenuItemLanguage_English"));
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->isChecked());
    QAction* entry = languages->findChild<QAction*>(QStringLiteral("MenuItemLanguage_Klingon"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("Klingon"));

    entry->trigger();
    // The switch builds the list anew and the old entries wait for deferred deletion. Sending
    // those events now removes them, so the lookups below cannot find a stale entry. The pointers
    // entry and english must not be used from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(data->CurrentLanguage, QStringLiteral("Klingon"));
    EXPECT_EQ(form->findChild<ImageButton*>(QStringLiteral("PNGButtonPlay"))->toolTip(),
              QStringLiteral("baH"));
    // The Klingon file has no text for Stop, so the English one remains.
    EXPECT_EQ(form->findChild<ImageButton*>(QStringLiteral("PNGButtonStop"))->toolTip(),
              QStringLiteral("Stop"));
    EXPECT_EQ(form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemExit"))->text(),
              QStringLiteral("mej"));
    EXPECT_TRUE(languages->findChild<QAction*>(QStringLiteral("MenuItemLanguage_Klingon"))->isChecked());
    EXPECT_FALSE(languages->findChild<QAction*>(QStringLiteral("MenuItemLanguage_English"))->isChecked());
    EXPECT_EQ(languages->actions().size(), 21) << "rebuilt, not appended to";

    languages->findChild<QAction*>(QStringLiteral("MenuItemCreateLanguage"))->trigger();
    ASSERT_EQ(webPages.size(), 1);
    EXPECT_TRUE(webPages.first().endsWith(QLatin1String("make-translation.htm")));
    finish();
    // The choice has to reach the stored configuration, or the next start would be in the old
    // language.
    EXPECT_EQ(storedConfiguration().readString("general", "CurrentLanguage", ""), QByteArray("Klingon"));
}

TEST_F(MainWindowTest, ToggleEntriesFollowTheirCheckMarks)
{
    start();
    QAction* hints = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemShowHints"));
    // The mark is on after the start, so the first trigger turns the hints off and the second
    // turns them on again.
    hints->trigger();
    EXPECT_FALSE(hints->isChecked());
    EXPECT_FALSE(form->settings().showHints);
    hints->trigger();
    EXPECT_TRUE(form->settings().showHints);

    QAction* aspect = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemPreserveAspectRatio"));
    aspect->trigger(); // through the menu entry
    EXPECT_FALSE(aspect->isChecked());
    // The menu entry and the action work on one setting: the entry took it from on to off, and
    // this takes it back to on. The entry's mark has to follow even though the entry was not used.
    form->action(QStringLiteral("ActionPreserveAspectRatioONOFF"))->trigger(); // through the action
    EXPECT_TRUE(aspect->isChecked());
    EXPECT_TRUE(form->settings().preserveAspectRatio);
    finish();
}

TEST_F(MainWindowTest, CaptionCarriesTheProgramVersion)
{
    // Built by hand instead of with start(), because the version in the context must come from the
    // real executable. The data module has to be created before the form that uses it.
    data = std::make_unique<DataModuleMaster>(appDir(), answers, QByteArray(Password));
    data->DataModuleCreate();
    FormMaster::Context context;
    // A plain pointer: the fixture keeps the ownership, so data has to live as long as the form
    // does.
    context.dataModule = data.get();
    context.programPath = QStringLiteral(TAVIMO_PROGRAM);
    // As the start of the program reads it from the executable.
    context.programVersion = GetProgramVersion(context.programPath);
    context.headlessEngines = true;
    form = std::make_unique<FormMaster>(context);
    const QString caption = QStringLiteral("Tavimo Free FLV Player V.2.3.0.0");
    EXPECT_EQ(form->windowTitle(), caption);
    EXPECT_EQ(form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemVersion"))->text(), caption);
    // Qt returns the application name when no display name has been set, so equality means that
    // none was.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName())
        << "a display name would be appended to every window's title";
    finish();
    // The stored number is the bare version, without the "V." of the caption.
    EXPECT_EQ(storedConfiguration().readString("general", "VersionNumber", ""), QByteArray("2.3.0.0"));
}

TEST_F(MainWindowTest, AssociateAndSkinCommands)
{
    start();
    form->action(QStringLiteral("ActionAssociate"))->trigger();
    // The record holds the extension and the path of the program that is to open it, with a space
    // between.
    EXPECT_EQ(registered.last(), QStringLiteral("flv /opt/tavimo/tavimo"));
    answers.skinAnswer = 2;
    form->action(QStringLiteral("ActionSelectSkin"))->trigger();
    EXPECT_EQ(data->currentSkin(), 2);
    // -1 is the reply of a cancelled dialog. The skin chosen before has to stay, both here and in
    // what finish() leaves stored.
    answers.skinAnswer = -1;
    form->action(QStringLiteral("ActionSelectSkin"))->trigger();
    EXPECT_EQ(data->currentSkin(), 2) << "cancel changes nothing";
    finish();
    // The index counts from zero and the stored name from one, so skin 2 is kept as the name
    // ending in 3.
    EXPECT_EQ(storedConfiguration().readString("general", "Skin_Name", ""),
              QByteArray("spCompressedStoredSkin3"));
}

} // namespace
