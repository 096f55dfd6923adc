/*
 * Lets the user pick a built-in skin from a list while a miniature player beside it shows how the
 * skin looks. choose() runs the dialog and returns the result; in between, each change of the
 * current list item restyles the preview alone. What passes through is the skin's index in
 * BuiltInSkins, kept in the list item's user data, with -1 for no choice. The preview is made of
 * ordinary widgets that a skin finds by their object names, so those names must stay equal to the
 * main window's.
 */
#include "SkinChooserDialog.h"

#include "ImageButton.h"
#include "SkinCatalogue.h"
#include "Skins.h"

#include <algorithm>
#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSlider>
#include <QVBoxLayout>

namespace tavimo {

namespace {

// About 78 % opaque. The constructor sets this value and the fade in showEvent() ends on it, so
// the two agree.
constexpr qreal DialogOpacity = 200.0 / 255.0;
constexpr int FadeInMs = 160;

// The description, or the component name for a skin whose description is empty, so that its list
// row still has a text.
QString skinLabel(const SkinInfo& skin)
{
    const QString description = QString::fromLatin1(skin.description);
    return description.isEmpty() ? QString::fromLatin1(skin.componentName) : description;
}

// A still "video frame" for the preview: evening sky, sun and hills.
class PreviewPicture final : public QWidget
{
public:
    explicit PreviewPicture(QWidget* parent) : QWidget(parent) { setFixedSize(192, 108); }

protected:
    // Painted from back to front, each layer over the one before: sky, sun, far hills, near hills.
    // Positions are fractions of the widget's size; with 192 x 108 the sun's centre lies at about
    // (130.6, 59.4).
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QLinearGradient sky(r.topLeft(), r.bottomLeft());
        sky.setColorAt(0, QColor(0x24, 0x3b, 0x6b));
        sky.setColorAt(0.55, QColor(0xe8, 0x8a, 0x5a));
        sky.setColorAt(1, QColor(0xf6, 0xc9, 0x7a));
        p.fillRect(r, sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xe6, 0xa8));
        p.drawEllipse(QPointF(r.width() * 0.68, r.height() * 0.55), 14, 14);
        QPainterPath far;
        far.moveTo(0, r.height() * 0.7);
        far.cubicTo(r.width() * 0.3, r.height() * 0.45, r.width() * 0.5, r.height() * 0.8, r.width(),
                    r.height() * 0.6);
        // The two lines run down to the bottom corners, and filling closes the path, so that the
        // curve becomes a solid hill instead of a sliver along its edge.
        far.lineTo(r.width(), r.height());
        far.lineTo(0, r.height());
        p.setBrush(QColor(0x5a, 0x3d, 0x5c));
        p.drawPath(far);
        QPainterPath near;
        near.moveTo(0, r.height() * 0.88);
        near.cubicTo(r.width() * 0.4, r.height() * 0.7, r.width() * 0.7, r.height() * 0.95, r.width(),
                     r.height() * 0.8);
        near.lineTo(r.width(), r.height());
        near.lineTo(0, r.height());
        p.setBrush(QColor(0x2a, 0x1f, 0x33));
        p.drawPath(near);
    }
};

// A menu drawn inside the preview rather than as a popup.
QMenu* embeddedMenu(QWidget* parent, const QMenu* original)
{
    // Copies the looks of `original` and not its actions: the entries get text and state but no
    // connections, so nothing in the preview can trigger a command. `original` may be null.
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("SkinPreviewMenu"));
    // Takes the popup window type off the menu, so that the layout places it like any other child
    // widget.
    menu->setWindowFlags(Qt::Widget);
    menu->setAttribute(Qt::WA_TransparentForMouseEvents);
    int entries = 0;
    if (original) {
        for (QAction* source : original->actions()) {
            // Counts separators as well as commands, which keeps the menu short enough for the
            // preview.
            if (entries == 6)
                break;
            // Hidden entries are skipped without counting, and so is a separator that would come
            // first in the copy.
            if (!source->isVisible() || (source->isSeparator() && menu->actions().isEmpty()))
                continue;
            QAction* copy = menu->addAction(source->text());
            copy->setSeparator(source->isSeparator());
            copy->setCheckable(source->isCheckable());
            copy->setChecked(source->isChecked());
            copy->setEnabled(source->isEnabled());
            ++entries;
        }
    }
    // Also the way taken without an original, as the count is then 0. What little was copied is
    // dropped for a sample that shows each kind of entry: plain, separator, checked, unchecked and
    // disabled.
    if (entries < 4) {
        menu->clear();
        menu->addAction(QStringLiteral("Open file..."));
        menu->addAction(QStringLiteral("Open URL..."));
        menu->addSeparator();
        QAction* repeat = menu->addAction(QStringLiteral("Repeat"));
        repeat->setCheckable(true);
        repeat->setChecked(true);
        menu->addAction(QStringLiteral("Always on top"))->setCheckable(true);
        menu->addAction(QStringLiteral("Snapshot"))->setEnabled(false);
    }
    // One entry shows the hover look.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isEnabled()) {
            menu->setActiveAction(action);
            break;
        }
    }
    return menu;
}

// The miniature player: a menu strip, the video area with a menu over it, and the control panel
// with the main window's object names, so that a skin's rules reach it as they reach the window.
QWidget* buildPreview(QWidget* parent, const QMenu* popup)
{
    // The loop at the end of this function reaches only the widgets that exist by then, at any
    // depth, so new ones have to be created above it.
    auto* preview = new QWidget(parent);
    preview->setObjectName(QStringLiteral("SkinPreview"));
    preview->setAutoFillBackground(true);
    preview->setFixedSize(380, 268);
    auto* column = new QVBoxLayout(preview);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* menuBar = new QMenuBar(preview);
    menuBar->setObjectName(QStringLiteral("SkinPreviewMenuBar"));
    // On platforms with a global menu bar a native one would leave the preview.
    menuBar->setNativeMenuBar(false);
    menuBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (const char* title : {"Tavimo", "FLV", "?"})
        menuBar->addMenu(QString::fromLatin1(title));
    column->addWidget(menuBar);

    auto* video = new QWidget(preview);
    video->setObjectName(QStringLiteral("spSkinPanelPlayer"));
    video->setAutoFillBackground(true);
    auto* videoRow = new QHBoxLayout(video);
    videoRow->setContentsMargins(8, 6, 6, 6);
    videoRow->addWidget(new PreviewPicture(video), 0, Qt::AlignVCenter);
    videoRow->addStretch(1);
    videoRow->addWidget(embeddedMenu(video, popup), 0, Qt::AlignTop);
    // The only stretching part of the column, so the video area gets the height that the menu
    // strip and the panel leave of the 268 pixels.
    column->addWidget(video, 1);

    auto* panel = new QWidget(preview);
    panel->setObjectName(QStringLiteral("spSkinPanelBottom"));
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(6, 4, 6, 5);
    panelColumn->setSpacing(3);

    auto* seekRow = new QWidget(panel);
    seekRow->setObjectName(QStringLiteral("spSkinPanelSeek"));
    auto* seekLayout = new QHBoxLayout(seekRow);
    seekLayout->setContentsMargins(0, 0, 0, 0);
    seekLayout->setSpacing(2);
    auto* seek = new QSlider(Qt::Horizontal, seekRow);
    seek->setObjectName(QStringLiteral("spSkinScrollBarSeek"));
    seek->setRange(0, 1000);
    // Agrees with the times beside it: 00:01:29 is 89 s of 242 s, about 0.37 of the range of 1000.
    seek->setValue(370);
    // Ignoring the mouse does not keep the Tab key out, so the sliders must refuse the focus
    // themselves.
    seek->setFocusPolicy(Qt::NoFocus);
    seekLayout->addWidget(seek, 1);
    for (const auto& [name, text] : {std::pair{"spSkinShadowLabelTimeElapsed", "00:01:29"},
                                     std::pair{"spSkinShadowLabelTimeSeparator", "/"},
                                     std::pair{"spSkinShadowLabelTotalTime", "00:04:02"}}) {
        auto* label = new QLabel(QString::fromLatin1(text), seekRow);
        label->setObjectName(QString::fromLatin1(name));
        seekLayout->addWidget(label);
    }
    panelColumn->addWidget(seekRow);

    auto* buttons = new QWidget(panel);
    buttons->setObjectName(QStringLiteral("spSkinPanelButtons"));
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    // Each key serves twice: it names the button's pictures and ends its object name, so "Stop"
    // gives "PNGButtonStop".
    for (const char* key : {"Stop", "Rewind", "Pause", "FastForward", "Playlist", "FullScreen"}) {
        auto* button = new ImageButton(QString::fromLatin1(key), QSize(24, 24), buttons);
        button->setObjectName(QStringLiteral("PNGButton") + QLatin1String(key));
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    auto* mute = new ImageButton(QStringLiteral("Mute"), QSize(24, 24), buttons);
    mute->setObjectName(QStringLiteral("PNGButtonMute"));
    buttonRow->addWidget(mute);
    auto* volume = new QSlider(Qt::Horizontal, buttons);
    volume->setObjectName(QStringLiteral("spSkinSliderVolume"));
    volume->setRange(0, 100);
    volume->setValue(70);
    volume->setFixedWidth(64);
    volume->setFocusPolicy(Qt::NoFocus);
    buttonRow->addWidget(volume);
    auto* volumeLabel = new QLabel(QStringLiteral("70%"), buttons);
    volumeLabel->setObjectName(QStringLiteral("spSkinShadowLabelVolume"));
    buttonRow->addWidget(volumeLabel);
    panelColumn->addWidget(buttons);
    column->addWidget(panel);

    // A picture only: the preview takes no input.
    for (QWidget* child : preview->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return preview;
}

} // namespace

SkinChooserDialog::SkinChooserDialog(int current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("spSelectSkinDialog"));
    setModal(true);
    setWindowOpacity(DialogOpacity);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("SkinList"));
    m_list->setFixedWidth(170);
    // The catalogue's own order, the first skin on top.
    for (int index = 0; index < int(BuiltInSkins.size()); ++index) {
        auto* item = new QListWidgetItem(skinLabel(BuiltInSkins[size_t(index)]), m_list);
        // selectedSkin() reads this index back, so it does not depend on the row an item stands
        // in.
        item->setData(Qt::UserRole, index);
        if (index == current)
            m_list->setCurrentItem(item);
    }
    // No index matched `current`, for example -1; the first skin is selected so that the preview
    // has one to show.
    if (!m_list->currentItem())
        m_list->setCurrentRow(0);

    // The owner's popup menu is only read, to fill the preview's menu with familiar entries.
    // Without a parent or such a menu the sample entries are used.
    const QMenu* popup = parent ? parent->findChild<QMenu*>(QStringLiteral("spSkinPopupMenu1")) : nullptr;
    m_preview = buildPreview(this, popup);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(m_list);
    row->addWidget(m_preview);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addLayout(row, 1);
    layout->addWidget(buttons);
    // Ties the dialog to the size its contents ask for; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // Connected only now because the selection made above would otherwise call the slot before
    // m_preview exists. That first selection therefore needs the direct call below.
    connect(m_list, &QListWidget::currentItemChanged, this, &SkinChooserDialog::showSelectedSkin);
    showSelectedSkin();
}

// Blocks in the dialog's own event loop until the user decides. The result is the index of the
// chosen skin, or -1 when the dialog was cancelled; callers have to test for it before using the
// index.
int SkinChooserDialog::choose(QWidget* parent, const QString& title, int current)
{
    SkinChooserDialog dialog(current, parent);
    dialog.setWindowTitle(title);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedSkin() : -1;
}

int SkinChooserDialog::selectedSkin() const
{
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void SkinChooserDialog::showSelectedSkin()
{
    const int index = selectedSkin();
    if (index < 0)
        return;
    // Before the palette change below, so that the video area's colour is set last and on top of
    // what the skin brings.
    applySkinToWidget(m_preview, index);
    // The video area is the program's to colour, as in the main window.
    if (auto* video = m_preview->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"))) {
        // A changed copy of the current palette: only the Window colour differs, which is the one
        // the area's automatic background fill uses.
        QPalette palette = video->palette();
        palette.setColor(QPalette::Window, skinButtonFace(index));
        video->setPalette(palette);
    }
}

void SkinChooserDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for example after being hidden; only the first time
    // fades in.
    if (m_fadedIn)
        return;
    m_fadedIn = true;
    // Owned by the dialog and deleted when it stops, so it goes away whether the fade runs to its
    // end or the dialog is closed during it.
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setStartValue(0.0);
    fade->setEndValue(DialogOpacity);
    fade->setDuration(FadeInMs);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tavimo
