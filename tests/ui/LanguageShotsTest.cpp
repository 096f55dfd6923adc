// Under a real X server (Xvfb, with a window manager when one is installed): in the languages whose
// texts run longest or use other scripts, the main window, its popup menu, the playlist window and
// the FLV check window fit the screen and show every caption whole. Each window is saved as a
// picture for a person to look at: <window>-<language>.png in TAVIMO_LANGUAGE_SHOTS_DIR.
#include "FlvCheckDialog.h"
#include "FormPlaylist.h"
#include "PlaybackMedia.h"
#include "ShellFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

// Captions shown narrower than their text needs: labels and buttons, with the width they have and
// the width their text asks for.
QStringList clippedCaptions(const QWidget& window)
{
    QStringList clipped;
    const auto describe = [](const QWidget& w, const QString& text, int needed) {
        return QStringLiteral("%1 \"%2\" %3 < %4").arg(w.objectName(), text).arg(w.width()).arg(needed);
    };
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty())
            continue;
        if (label->wordWrap()) {
            if (label->height() < label->heightForWidth(label->width()))
                clipped.append(describe(*label, label->text(), label->heightForWidth(label->width())));
        } else if (label->width() < label->sizeHint().width()) {
            clipped.append(describe(*label, label->text(), label->sizeHint().width()));
        }
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && !button->text().isEmpty() &&
            button->width() < button->sizeHint().width())
            clipped.append(describe(*button, button->text(), button->sizeHint().width()));
    }
    return clipped;
}

class LanguageShotsTest : public ShellFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        ASSERT_TRUE(QDir().mkpath(shotsDir()));
    }

    static QString shotsDir() { return QStringLiteral(TAVIMO_LANGUAGE_SHOTS_DIR); }
    static QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }

    // The window as it is on the screen, frame included, saved as <name>-<language>.png.
    void saveShot(QWidget& window, const char* name)
    {
        // Taken from the screen, frame and all, once the window is on top and painted.
        window.raise();
        QTest::qWait(300);
        const QRect frame = window.frameGeometry().intersected(screen());
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                                          frame.width(), frame.height());
        const QString file =
            QDir(shotsDir())
                .filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(name), QLatin1String(GetParam())));
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
    }

    void expectFitsTheScreen(const QWidget& window)
    {
        const QRect frame = window.frameGeometry();
        EXPECT_LE(frame.width(), screen().width()) << "wider than the screen";
        EXPECT_LE(frame.height(), screen().height()) << "higher than the screen";
        // A window placed against the screen's edge before the window manager drew its frame may
        // overhang by that frame's border.
        const int border = 4;
        EXPECT_TRUE(screen().adjusted(-border, -border, border, border).contains(frame))
            << "partly off the screen: " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height();
    }

    static bool exposed(const QWidget& window)
    {
        return window.windowHandle() && window.windowHandle()->isExposed();
    }
};

TEST_P(LanguageShotsTest, WindowsFitTheScreenAndShowEveryCaptionWhole)
{
    const QString language = QLatin1String(GetParam());
    start();
    // Chosen from the popup menu's language list, as a user does.
    auto* choice = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemLanguage_") + language);
    ASSERT_NE(choice, nullptr);
    choice->trigger();
    ASSERT_EQ(data->CurrentLanguage, language);
    const QString exitCaption = data->GetLanguageString("menus", "Exit");
    ASSERT_NE(exitCaption, QStringLiteral("Exit")) << "the language is in use";

    form->show();
    ASSERT_TRUE(waitUntil([&] { return exposed(*form); }));
    {
        SCOPED_TRACE("main window");
        expectFitsTheScreen(*form);
        EXPECT_EQ(clippedCaptions(*form).join(QStringLiteral("; ")).toStdString(), "");
        saveShot(*form, "main");
    }

    {
        SCOPED_TRACE("popup menu");
        QMenu* menu = form->popupMenu();
        menu->popup(form->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(waitUntil([&] { return exposed(*menu); }));
        // A menu as wide as its longest caption: whole unless that is wider than the screen.
        EXPECT_LE(menu->sizeHint().width(), screen().width());
        EXPECT_GE(menu->width(), menu->sizeHint().width());
        EXPECT_TRUE(screen().contains(menu->geometry())) << "the menu is moved onto the screen";
        saveShot(*menu, "popup");
        menu->hide();
    }

    {
        SCOPED_TRACE("playlist window");
        // Shown on a first run already; else shown as the playlist button does.
        if (!form->playlistWindow() || !form->playlistWindow()->isVisible())
            form->action(QStringLiteral("ActionPlaylist"))->trigger();
        FormPlaylist* playlist = form->playlistWindow();
        ASSERT_NE(playlist, nullptr);
        ASSERT_TRUE(playlist->isVisible());
        ASSERT_TRUE(waitUntil([&] { return exposed(*playlist); }));
        expectFitsTheScreen(*playlist);
        EXPECT_EQ(clippedCaptions(*playlist).join(QStringLiteral("; ")).toStdString(), "");
        saveShot(*playlist, "playlist");
        playlist->hide();
    }

    {
        SCOPED_TRACE("FLV check window");
        const QString clip = TestMedia::instance().path(Clip::SparkMp3);
        ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no clip";
        // As the main window's menu entry opens it: the texts of the user's language.
        FlvCheckDialog check(
            clip, answers,
            [this](const QString& key) { return data->GetLanguageString("flvcheck", key.toLatin1()); },
            form.get());
        check.show();
        ASSERT_TRUE(waitUntil([&] { return exposed(check) && !check.isBusy(); }));
        EXPECT_NE(check.windowTitle().left(5), QStringLiteral("Check")) << "the title is translated";
        expectFitsTheScreen(check);
        EXPECT_EQ(clippedCaptions(check).join(QStringLiteral("; ")).toStdString(), "");
        saveShot(check, "flvcheck");
    }
    finish();
}

INSTANTIATE_TEST_SUITE_P(LongestAndOtherScripts, LanguageShotsTest,
                         ::testing::Values("Russian", "German", "Chinese_Simplified"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
