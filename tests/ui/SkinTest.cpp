// The built-in skins applied to the whole program, translucent tool-tips, tinted image buttons and
// the skin chooser with its preview.
#include "ImageButton.h"
#include "SkinCatalogue.h"
#include "SkinChooserDialog.h"
#include "Skins.h"

#include <functional>
#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <set>

using namespace tavimo;

namespace {

// WCAG contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each channel from 0 to 1 is made linear and then weighted by how bright
    // it looks. The weights add up to 1, so black gives 0 and white 1.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour is always on top, so the order of the arguments does not matter. White
    // and black give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Keeps the event loop running in steps of 10 ms for up to 10 seconds, so timers and animations
// can make progress. The condition is asked once more at the end, so one that comes true right at
// the deadline still counts.
bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}

// Runs `act` on the skin chooser once its modal loop runs.
void whenChooserShows(std::function<void(SkinChooserDialog&)> act)
{
    // Call this before opening the chooser: choose() blocks in its own event loop, and only a
    // timer that is already running can act inside it.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* dialog = qobject_cast<SkinChooserDialog*>(QApplication::activeModalWidget());
        // Not open yet, so the next tick looks again.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before act runs, because act sends input and may let events through, and a
        // second tick would repeat it.
        poll->stop();
        poll->deleteLater();
        act(*dialog);
        // A chooser that ignores its input must not hang the run.
        QTimer::singleShot(5000, dialog, [dialog] {
            // The dialog is the timer's context, so this is reached only if it still exists after
            // 5 seconds.
            ADD_FAILURE() << "the chooser stayed open";
            dialog->reject();
        });
    });
    poll->start(10);
}

// Finds the list by its object name and gives null if there is none.
QListWidget* skinList(const QDialog& dialog)
{
    return dialog.findChild<QListWidget*>(QStringLiteral("SkinList"));
}

QStringList listTexts(const QListWidget& list)
{
    QStringList texts;
    for (int row = 0; row < list.count(); ++row)
        texts.append(list.item(row)->text());
    return texts;
}

// Applies skins on the application; every test leaves the application's look as it found it.
class SkinTest : public ::testing::Test
{
protected:
    // Style, palette, font, sheet and tint belong to the whole application, so a skin left applied
    // would leak into the next test.
    void SetUp() override
    {
        // Kept by name and not as a pointer, because the application deletes its style when
        // another one is set. TearDown creates a new style from the name.
        m_styleName = QApplication::style()->name();
        m_palette = QApplication::palette();
        m_font = QApplication::font();
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        // An invalid QVariant removes the dynamic property instead of leaving an empty one.
        qApp->setProperty(ButtonTintProperty, QVariant());
        QApplication::setStyle(QStyleFactory::create(m_styleName));
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
    }

    QString m_styleName;
    QPalette m_palette;
    QFont m_font;
};

// A built-in skin: the number the skin functions take, the resource it must come from, and the
// side of lightness 0.5 its window colour must be on.
struct SkinCase
{
    int index;
    const char* fileName;
    bool dark; // light text on dark windows
};

const SkinCase SkinCases[] = {
    {0, "PowerForm_Blue.skn", false}, {1, "EasyLine.skn", false}, {2, "Express.skn", false},
    {3, "UltraFX.skn", true},         {4, "Bionix.skn", true},    {5, "nextgen_red.skn", true},
};

TEST(SkinFileTest, HeaderGivesPaletteFontsAndButtonColoursAndFillsTheSheetsVariables)
{
    // Two header lines are unknown to the parser, the role NoSuchRole and the directive
    // @something-new. They must be passed over without stopping the lines after them from being
    // read.
    const Skin skin = parseSkin(
        QStringLiteral("@color panel #102030\n"
                       "@color glow qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #000, stop:1 #fff)\n"
                       "\n"
                       "@palette Window $panel\n"
                       "@palette Disabled:WindowText #405060\n"
                       "@palette NoSuchRole #ffffff\n"
                       "@font 10.5 No Such Family, DejaVu Sans\n"
                       "@tooltip-font 7\n"
                       "@button-face #010203\n"
                       "@button-tint #111111 #eeeeee #ff0000\n"
                       "@something-new 1\n"
                       "QWidget#a { background: $panel; border: 1px solid $unknown; }\n"
                       "QSlider::sub-page { background: $glow; }\n"));
    // Variables work inside the header too: $panel was defined two entries earlier.
    EXPECT_EQ(skin.palette.color(QPalette::Active, QPalette::Window), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(skin.palette.color(QPalette::Disabled, QPalette::WindowText), QColor(0x40, 0x50, 0x60));
    // The header sets no Text colour at all, so the difference has to come from the parser itself.
    EXPECT_NE(skin.palette.color(QPalette::Disabled, QPalette::Text),
              skin.palette.color(QPalette::Active, QPalette::Text))
        << "disabled texts fade";
    EXPECT_EQ(skin.font.pointSizeF(), 10.5);
    // The families are kept as written and in order, even the one that does not exist, so a later
    // name can serve as the fallback.
    EXPECT_EQ(skin.font.families(),
              (QStringList{QStringLiteral("No Such Family"), QStringLiteral("DejaVu Sans")}));
    EXPECT_EQ(skin.toolTipFont.pointSize(), 7);
    // The tool-tip line gives only a size; the families are those of the main font.
    EXPECT_EQ(skin.toolTipFont.families(), skin.font.families());
    EXPECT_EQ(skin.buttonFace, QColor(1, 2, 3));
    EXPECT_EQ(skin.buttonTint, (ButtonTint{QColor(0x111111), QColor(0xeeeeee), QColor(0xff0000)}));
    // The header, the blank line and the final line break are gone. $glow becomes the whole
    // gradient with its spaces and commas, while the undefined $unknown stays in place.
    EXPECT_EQ(skin.styleSheet,
              QStringLiteral("QWidget#a { background: #102030; border: 1px solid $unknown; }\n"
                             "QSlider::sub-page { background: qlineargradient(x1:0, y1:0, x2:1, "
                             "y2:0, stop:0 #000, stop:1 #fff); }"));
}

TEST(SkinFileTest, AVariableIsTheWholeNameAfterTheDollarAndAnythingElseStaysAsWritten)
{
    // The longest possible name is taken: $a_2 is not $a followed by _2, and the undefined $a_3
    // stays whole instead of becoming #111111_3. In $$a the first dollar has no name after it and
    // is kept, then $a is replaced. The lone dollar at the very end checks that nothing is read
    // past the text.
    const Skin skin =
        parseSkin(QStringLiteral("@color a #111111\n"
                                 "@color a_2 #222222\n"
                                 "X { a: $a; b: $a_2; c: $a_3; d: $$a; e: $9; f: $-a; g: $a$a }\n"
                                 "Y { h: $"));
    EXPECT_EQ(skin.styleSheet, QStringLiteral("X { a: #111111; b: #222222; c: $a_3; d: $#111111; e: $9; "
                                              "f: $-a; g: #111111#111111 }\n"
                                              "Y { h: $"));
}

TEST_F(SkinTest, EachSkinComesCompressedFromTheProgramAndBecomesTheApplicationsLook)
{
    for (const SkinCase& c : SkinCases) {
        SCOPED_TRACE(c.fileName);
        const QResource resource(skinResourcePath(c.index));
        ASSERT_TRUE(resource.isValid());
        EXPECT_EQ(resource.fileName(), QStringLiteral(":/skins/") + QLatin1String(c.fileName));
        // The algorithm is that of the data as stored in the program, so a skin built in without
        // compression fails here.
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::ZlibCompression);

        const QString sheet = skinStyleSheet(c.index);
        // A rough floor that catches an empty or cut-off sheet.
        EXPECT_GT(sheet.size(), 2000);
        // The parser leaves undefined variables as written, so a remaining dollar would mean a
        // name the header does not define.
        EXPECT_FALSE(sheet.contains(QLatin1Char('$'))) << "every variable is defined";
        for (const char* selector :
             {"#spSkinPanelBottom", "QSlider::groove", "QSlider::handle", "#spSkinSliderVolume",
              "QMenu::item", "QMenu::separator", "QPushButton", "QTabBar::tab", "QHeaderView::section",
              "QLineEdit", "QComboBox", "QScrollBar", "QToolTip"})
            EXPECT_TRUE(sheet.contains(QLatin1String(selector))) << selector;

        const QPalette palette = skinPalette(c.index);
        EXPECT_EQ(palette.color(QPalette::Window).lightnessF() < 0.5, c.dark);
        // The pairs are text and the background it is drawn on. 4.5 is the WCAG minimum (level AA)
        // for text of normal size; on failure the number of the text role is printed.
        for (const auto& [text, background] :
             {std::pair{QPalette::WindowText, QPalette::Window}, std::pair{QPalette::Text, QPalette::Base},
              std::pair{QPalette::ButtonText, QPalette::Button},
              std::pair{QPalette::HighlightedText, QPalette::Highlight},
              std::pair{QPalette::ToolTipText, QPalette::ToolTipBase}})
            EXPECT_GE(contrast(palette.color(text), palette.color(background)), 4.5) << text;

        // From here on the application's state is checked against what the lookup functions
        // returned for the same index.
        applySkin(c.index);
        EXPECT_EQ(appliedSkin(), c.index);
        EXPECT_EQ(qApp->styleSheet(), sheet);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), palette.color(QPalette::Window));
        EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), palette.color(QPalette::Highlight));
        EXPECT_EQ(QToolTip::font().pointSize(), 8);
    }
}

TEST_F(SkinTest, ButtonFacesDifferBetweenSkins)
{
    // Equal colours collapse in the set, so its size reaches the number of skins only if no two
    // share a face.
    std::set<QRgb> faces;
    for (const SkinCase& c : SkinCases) {
        ASSERT_TRUE(skinButtonFace(c.index).isValid());
        faces.insert(skinButtonFace(c.index).rgb());
    }
    EXPECT_EQ(faces.size(), std::size(SkinCases));
    // The indexes end at 5, so 6 is the first one out of range and must give an invalid colour,
    // not that of some other skin.
    EXPECT_FALSE(skinButtonFace(6).isValid());
}

TEST_F(SkinTest, ToolTipsAreTranslucentAndUseTheSkinsSmallFont)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    // One light and one dark skin; the second round also shows that changing skins keeps the
    // translucency.
    for (const int skin : {0, 3}) {
        applySkin(skin);
        // The hint runs from 0 to 255, so 200 means an opacity of about 0.784, which the window
        // itself is compared with below.
        EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, &window), 200);
        QToolTip::showText(window.mapToGlobal(QPoint(20, 20)), QStringLiteral("Play"), &window);
        QWidget* tip = nullptr;
        // The tip's class is private to Qt, so it can only be found by class name among the
        // top-level windows. A hidden one does not count, and without a visible one the assertion
        // stops the test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
        }
        ASSERT_NE(tip, nullptr);
        EXPECT_NEAR(tip->windowOpacity(), 200.0 / 255.0, 0.005);
        EXPECT_EQ(tip->font().pointSize(), 8);
        QToolTip::hideText();
    }
}

TEST_F(SkinTest, ImageButtonsRepaintInTheNewSkinsColours)
{
    QWidget window;
    auto* button = new ImageButton(QStringLiteral("Play"), QSize(24, 24), &window);
    window.show();
    // Taken before a skin is applied, as the picture that each tinted one must differ from.
    const QImage untinted = button->grab().toImage();
    std::vector<QImage> pictures;
    for (const int skin : {0, 1, 3, 5}) {
        applySkin(skin);
        // Lets pending style and paint events reach the button before it is grabbed.
        QApplication::processEvents();
        pictures.push_back(button->grab().toImage());
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_NE(pictures[i], untinted);
        // Starting at i + 1 compares each pair once and never a picture with itself.
        for (size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
    }
    // Light skins draw light buttons, dark skins dark ones.
    EXPECT_GT(qGray(pictures[1].pixel(3, 12)), 160);
    // The index is the position in the list of skins above, so pictures[3] is skin 5 and not skin
    // 3. The pixel lies near the left edge at half the button's height.
    EXPECT_LT(qGray(pictures[3].pixel(3, 12)), 80);
}

TEST_F(SkinTest, ChooserListsInTheCatalogueOrderAndPreviewsTheSelectionWhileTheProgramKeepsItsSkin)
{
    // The program wears skin 1 while the chooser opens on 3, so a preview that merely followed the
    // application would be noticed.
    applySkin(1);
    QWidget window;
    auto* programButton = new ImageButton(QStringLiteral("Stop"), QSize(24, 24), &window);
    window.show();

    SkinChooserDialog dialog(3, &window);
    dialog.show();
    QListWidget* list = skinList(dialog);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("spSelectSkinDialog"));
    EXPECT_EQ(listTexts(*list), (QStringList{QStringLiteral("PowerForm_Blue"), QStringLiteral("EasyLine"),
                                             QStringLiteral("Express"), QStringLiteral("UltraFX"),
                                             QStringLiteral("Bionix"), QStringLiteral("Nextgen_red")}));
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("UltraFX"));
    EXPECT_EQ(dialog.selectedSkin(), 3);
    EXPECT_EQ(dialog.preview()->styleSheet(), skinStyleSheet(3));
    // The opacity need not be there at once after show(), hence the wait. The tolerance is
    // slightly more than one step of 1/255.
    EXPECT_TRUE(waitFor([&] { return qAbs(dialog.windowOpacity() - 200.0 / 255.0) < 0.005; }))
        << dialog.windowOpacity();

    auto* previewButton = dialog.preview()->findChild<ImageButton*>(QStringLiteral("PNGButtonStop"));
    ASSERT_NE(previewButton, nullptr);
    // Both buttons are of the same kind, but the preview's wears skin 3 and the program's skin 1.
    EXPECT_NE(previewButton->grab().toImage(), programButton->grab().toImage());

    // Home goes to row 0 and Down to row 1, and the preview must follow the keyboard at each step
    // without any confirmation.
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(dialog.selectedSkin(), 0);
    EXPECT_EQ(dialog.preview()->styleSheet(), skinStyleSheet(0));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(dialog.selectedSkin(), 1);
    EXPECT_EQ(dialog.preview()->styleSheet(), skinStyleSheet(1));
    EXPECT_EQ(previewButton->grab().toImage(), programButton->grab().toImage())
        << "the same skin, the same picture";
    EXPECT_EQ(qApp->styleSheet(), skinStyleSheet(1)) << "choosing alone changes nothing";
    EXPECT_EQ(appliedSkin(), 1);
}

// A way to leave the chooser: the skin it opens on, the input sent once it is open, and what
// choose() must return, -1 standing for a cancelled choice.
struct ChooseCase
{
    const char* name;
    int current;
    std::function<void(SkinChooserDialog&)> act;
    int expected;
};

TEST_F(SkinTest, ChooseReturnsTheChosenSkinOrMinusOneOnCancel)
{
    // Builds an action that sends the keys in order. The keys are captured by value because the
    // action runs long after press has returned.
    const auto press = [](std::vector<Qt::Key> keys) {
        return [keys](SkinChooserDialog& dialog) {
            for (const Qt::Key key : keys)
                QTest::keyClick(skinList(dialog), key);
        };
    };
    const ChooseCase cases[] = {
        {"escape", 1, press({Qt::Key_Down, Qt::Key_Escape}), -1},
        {"cancel button", 0,
         [](SkinChooserDialog& dialog) {
             QTest::keyClick(skinList(dialog), Qt::Key_Up);
             auto* box = dialog.findChild<QDialogButtonBox*>();
             QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
         },
         -1},
        {"return", 1, press({Qt::Key_Down, Qt::Key_Return}), 2},
        {"ok button", 4,
         [](SkinChooserDialog& dialog) {
             // One row down from skin 4 gives the expected 5; the button only confirms the
             // selection.
             QTest::keyClick(skinList(dialog), Qt::Key_Down);
             auto* box = dialog.findChild<QDialogButtonBox*>();
             QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
         },
         5},
        {"double click", 3,
         [](SkinChooserDialog& dialog) {
             QListWidget* list = skinList(dialog);
             // The rectangle is in viewport coordinates, and item views get their mouse events
             // there, so the clicks go to the viewport and not to the list itself.
             const QRect first = list->visualItemRect(list->item(0));
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
         },
         0},
    };
    for (const ChooseCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString title;
        // The title is noted while the dialog is open, since it is out of reach once choose()
        // returns. If the action never ran, the title would stay empty and the check below would
        // fail.
        whenChooserShows([&title, act = c.act](SkinChooserDialog& dialog) {
            title = dialog.windowTitle();
            act(dialog);
        });
        EXPECT_EQ(SkinChooserDialog::choose(nullptr, QStringLiteral("Select Skin"), c.current), c.expected);
        EXPECT_EQ(title, QStringLiteral("Select Skin"));
    }
}

} // namespace
