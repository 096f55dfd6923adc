// Writes a contact sheet per skin: the main window, the playlist window, the popup menu, a tool-tip,
// a message box, the skin chooser and a dialog with the common controls. Run by scripts/skin-shots.sh;
// asserts nothing about the looks, which are for a person to judge.
#include "FormPlaylist.h"
#include "ShellFixture.h"
#include "SkinCatalogue.h"
#include "SkinChooserDialog.h"
#include "Skins.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace tavimo;

namespace {

QString outputDir()
{
    // The default directory holds only while the variable is unset. mkpath() makes missing parents
    // and is content with a directory that exists, so calling this once per sheet does no harm.
    const QString dir = qEnvironmentVariable("TAVIMO_SKIN_SHOTS", QStringLiteral("/tmp/skins"));
    QDir().mkpath(dir);
    return dir;
}

// A dialog with one of each common control, some disabled.
std::unique_ptr<QDialog> controlsDialog()
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Controls"));
    auto* layout = new QVBoxLayout(dialog.get());
    auto* tabs = new QTabWidget(dialog.get());
    // Made without a parent; addTab() below hands it to the tab widget, and so to the dialog,
    // which deletes the whole tree.
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* tree = new QTreeWidget(page);
    tree->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Length")});
    tree->setAlternatingRowColors(true);
    // i % 10 keeps the minutes at two digits: clip 9 gets 00:09:30, clip 10 gets 00:00:30 and clip
    // 12 gets 00:02:30. Twelve rows do not fit in the fixed height set below, so the picture has a
    // scroll bar too.
    for (int i = 1; i <= 12; ++i)
        new QTreeWidgetItem(tree,
                            {QStringLiteral("Clip %1.flv").arg(i), QStringLiteral("00:0%1:30").arg(i % 10)});
    tree->setCurrentItem(tree->topLevelItem(2));
    tree->setFixedHeight(130);
    pageLayout->addWidget(tree);
    auto* edit = new QLineEdit(QStringLiteral("http://example.org/video.flv"), page);
    pageLayout->addWidget(edit);
    auto* combo = new QComboBox(page);
    combo->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
    pageLayout->addWidget(combo);
    auto* row = new QHBoxLayout;
    row->addWidget(new QCheckBox(QStringLiteral("Repeat"), page));
    auto* checked = new QCheckBox(QStringLiteral("Always on top"), page);
    checked->setChecked(true);
    row->addWidget(checked);
    auto* disabled = new QCheckBox(QStringLiteral("Disabled"), page);
    disabled->setEnabled(false);
    row->addWidget(disabled);
    pageLayout->addLayout(row);
    auto* progress = new QProgressBar(page);
    progress->setValue(60);
    pageLayout->addWidget(progress);
    auto* group = new QGroupBox(QStringLiteral("Group"), page);
    auto* groupLayout = new QHBoxLayout(group);
    auto* list = new QListWidget(group);
    list->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    list->setCurrentRow(1);
    list->setFixedHeight(70);
    groupLayout->addWidget(list);
    auto* off = new QPushButton(QStringLiteral("Off"), group);
    off->setEnabled(false);
    groupLayout->addWidget(off);
    pageLayout->addWidget(group);
    tabs->addTab(page, QStringLiteral("General"));
    tabs->addTab(new QWidget, QStringLiteral("Playlist"));
    tabs->addTab(new QWidget, QStringLiteral("About"));
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
    layout->addWidget(buttons);
    dialog->resize(360, 420);
    return dialog;
}

class SkinShots : public ShellFixture
{};

// One window is started and reskinned in a loop. Each turn grabs every piece as an image while it
// is showing, hides the short-lived ones, then paints the images in two rows on a sheet sized to
// fit them.
TEST_F(SkinShots, WriteOneSheetPerSkin)
{
    // Set before start(), so that the answer is there for a question asked while starting.
    answers.yesNoAnswers = {false};
    start();
    form->resize(830, 459);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->action(QStringLiteral("ActionPlaylist"))->trigger();
    QWidget* playlist = form->playlistWindow();

    for (int skin = 0; skin < int(BuiltInSkins.size()); ++skin) {
        applySkin(skin);
        // Runs the event loop, so that the repaints and layout changes the new skin has posted are
        // done before the grab. The shorter waits below do the same for each window just shown.
        QTest::qWait(50);
        const QImage window = form->grab().toImage();

        // popup() returns at once, where exec() would hold the loop until someone closed the menu;
        // the box and the dialogs use show() for the same reason.
        QMenu* menu = form->popupMenu();
        menu->popup(form->mapToGlobal(QPoint(300, 60)));
        QTest::qWait(50);
        if (!menu->actions().isEmpty())
            menu->setActiveAction(menu->actions().value(2));
        QTest::qWait(20);
        const QImage popup = menu->grab().toImage();
        menu->hide();

        QWidget* play = form->findChild<QWidget*>(QStringLiteral("PNGButtonPlay"));
        QToolTip::showText(play->mapToGlobal(QPoint(10, 10)), QStringLiteral("Play / Pause (Space)"), play);
        QTest::qWait(50);
        QImage tip;
        // QToolTip gives no access to its label, so it is looked for by class name among the
        // top-level widgets. If none is visible, tip stays a null image: no width, and nothing
        // drawn.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w->grab().toImage();
        }
        QToolTip::hideText();

        QMessageBox box(
            QMessageBox::Question, QStringLiteral("Tavimo Free FLV Player"),
            QStringLiteral("Tavimo can automatically check for updates.\nDo you want to enable it?"),
            QMessageBox::Yes | QMessageBox::No, form.get());
        box.show();
        QTest::qWait(30);
        const QImage message = box.grab().toImage();
        box.hide();

        // Passes an index two places on from the skin in effect, wrapping at the end: skin 0
        // passes 2, the last skin passes 1.
        SkinChooserDialog chooser((skin + 2) % int(BuiltInSkins.size()), form.get());
        chooser.setWindowTitle(QStringLiteral("Select Skin"));
        chooser.show();
        QTest::qWait(30);
        const QImage choosing = chooser.grab().toImage();
        chooser.hide();

        QImage playlistImage;
        if (playlist) {
            playlist->show();
            QTest::qWait(30);
            playlistImage = playlist->grab().toImage();
        }

        // Built anew each turn, after applySkin(), and deleted at the end of it.
        auto controls = controlsDialog();
        controls->show();
        QTest::qWait(30);
        const QImage common = controls->grab().toImage();
        controls->hide();

        // Window and controls above; chooser, message box, menu and tool-tip below.
        const int top = std::max({window.height(), common.height(), playlistImage.height()}) + 16;
        // The wider row decides. The upper row uses 24 of the 40 spare pixels for its left margin
        // and two gaps beyond the 8 already added; the lower uses 32 for its margin and three
        // gaps. Widths of 830, 360 and 300 above give 1498 + 40 = 1538.
        const int width = std::max(window.width() + common.width() + playlistImage.width() + 8,
                                   choosing.width() + message.width() + popup.width() + tip.width()) +
                          40;
        const int height = top + std::max({choosing.height(), message.height(), popup.height()}) + 8;
        QImage sheet(width, height, QImage::Format_RGB32);
        sheet.fill(QColor(0x80, 0x80, 0x80));
        QPainter p(&sheet);
        p.drawImage(8, 8, window);
        p.drawImage(window.width() + 16, 8, common);
        p.drawImage(window.width() + common.width() + 24, 8, playlistImage);
        int x = 8;
        for (const QImage* image : std::initializer_list<const QImage*>{&choosing, &message, &popup, &tip}) {
            p.drawImage(x, top, *image);
            x += image->width() + 8;
        }
        // The painter has to let go of the image before it is saved; its destructor would run only
        // after the save.
        p.end();
        const QString file = QStringLiteral("%1/%2-%3.png")
                                 .arg(outputDir())
                                 .arg(skin + 1)
                                 .arg(QLatin1String(BuiltInSkins[size_t(skin)].description));
        // An expectation, not an assertion: a sheet that cannot be written fails the test, but the
        // other skins still get theirs.
        EXPECT_TRUE(sheet.save(file)) << file.toStdString();
    }
    finish();
}

} // namespace
