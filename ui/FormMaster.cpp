/*
 * Runs the player's main window: it builds widgets, actions, popup menu and timers in code and
 * ties them to the session that PlayerCore provides. The constructor completes the Context and
 * calls FormCreate(), which makes the engines, then the window, then applies the stored settings
 * and texts. Buttons, shortcuts and many menu entries meet in the QActions of buildActions(), so
 * such a command is carried out in one place. LoadSettings() spreads m_settings over session and
 * widgets, and SaveSettings() gathers the values back on closing. Files given as arguments wait
 * for the first show.
 */
#include "FormMaster.h"

#include "DataModuleMaster.h"
#include "FileAssociation.h"
#include "FlashPlayerControl.h"
#include "FormPlaylist.h"
#include "HintSwitch.h"
#include "ImageButton.h"
#include "MediaPlayerControl.h"
#include "PlaybackSession.h"
#include "PlayerCore.h"
#include "ResumeKeeper.h"
#include "ScreenPlacement.h"
#include "SkinCatalogue.h"
#include "Skins.h"
#include "StartupTrace.h"
#include "StreamRecorder.h"
#include "WebAddress.h"
#include "WebSite.h"

#include <clocale>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside tavimo.
static void initUiResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace tavimo {

namespace {

constexpr char ProductName[] = "Tavimo Free FLV Player";

// Menu captions come from language files: a literal "&" must not become a mnemonic.
QString menuCaption(QString text)
{
    // "Cut & Join" becomes "Cut && Join", which Qt shows with a single ampersand.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Fills "%d" placeholders of a translated text in order, and "%%" with "%". Only integers are
// substituted, so a translation can never make the program read arguments it did not pass.
QString formatIntegers(const QString& format, std::initializer_list<int> values)
{
    // "V. %d.%d (100%%)" with the values 9 and 0 gives "V. 9.0 (100%)". Other letters after "%",
    // such as "%s", and a lone "%" at the end are copied unchanged.
    QString out;
    auto next = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            // With no value left the placeholder falls through and is copied as text, so `next` is
            // not read past the end.
            if (format[i + 1] == QLatin1Char('d') && next != values.end()) {
                out += QString::number(*next++);
                // Steps onto the second character of the pair; the loop's own step then passes it.
                ++i;
                continue;
            }
            if (format[i + 1] == QLatin1Char('%')) {
                out += QLatin1Char('%');
                // Skipping the second "%" keeps it from starting a new placeholder: "%%d" comes
                // out as "%d" and uses up no value.
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace

// The context must carry a data module: m_data is bound to it here and used throughout. The
// reference is taken from m_context, not from the moved-from parameter, so m_context has to be
// declared before m_data.
FormMaster::FormMaster(Context context, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)), m_data(*m_context.dataModule)
{
    initUiResources();
    // Hooks the caller left empty get their defaults here, so the rest of the class calls them
    // without a check. settleFlashRuntime gets none and is tested in settledContext().
    if (!m_context.openWebAddress)
        m_context.openWebAddress = [](const QString& address) { OpenWebAddress(address); };
    if (!m_context.registerFileType) {
        m_context.registerFileType = [](const QString& extension, const QString& program) {
            const bool playlist = extension == QLatin1String("tvpl");
            const QString name =
                playlist ? QStringLiteral("Tavimo Playlist") : QStringLiteral("play with Tavimo");
            return RegisterFileType(extension, program, QStringLiteral("%1"), name, name, program, 0);
        };
    }
    if (!m_context.restartProgram)
        m_context.restartProgram = [](const QString& program) { QProcess::startDetached(program, {}); };
    if (!m_context.today)
        m_context.today = [] { return QDate::currentDate(); };
    if (!m_context.now)
        m_context.now = [] { return QDateTime::currentDateTimeUtc(); };
    // Comes last because the start-up below already uses the hooks, today() for one.
    FormCreate();
}

PlaybackSession& FormMaster::session() const
{
    // m_session is set early in FormCreate(), as soon as the core exists; before that there is no
    // session to return.
    return *m_session;
}

FormMaster::~FormMaster()
{
    destroyPlaylist();
    // The controls show the session's engines: they go first.
    delete m_flashControl;
    // Left to Qt, a child widget would be deleted by the base class destructor, which runs after
    // the members, m_core among them, are gone.
    delete m_mediaPlayer;

    // The handler set in FormCreate() captures this window, and the data module would go on
    // calling it after the window's end.
    m_data.onSkinChanged = m_previousSkinHandler;
    showCursor();
}

// --- Building the window -----------------------------------------------------------------------

void FormMaster::buildWindow()
{
    setObjectName(QStringLiteral("FormMaster"));
    setMinimumSize(270, 270);
    resize(830, 459);

    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    // The video area takes the stretch, so a taller window gives all its extra height to the
    // picture and none to the controls.
    m_panelPlayer = new QWidget(client);
    m_panelPlayer->setObjectName(QStringLiteral("spSkinPanelPlayer"));
    m_panelPlayer->setAutoFillBackground(true);
    m_panelPlayer->setMinimumSize(0, 0);
    column->addWidget(m_panelPlayer, 1);

    buildEngines();

    m_panelBottom = new QWidget(client);
    m_panelBottom->setObjectName(QStringLiteral("spSkinPanelBottom"));
    // 83 pixels are the 25 of the seek row and the 58 of the button row, with no margin or spacing
    // between them.
    m_panelBottom->setFixedHeight(83);
    column->addWidget(m_panelBottom);
    auto* bottom = new QVBoxLayout(m_panelBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);

    m_panelSeek = new QWidget(m_panelBottom);
    m_panelSeek->setObjectName(QStringLiteral("spSkinPanelSeek"));
    m_panelSeek->setFixedHeight(25);
    // No Qt layout manages the children of the seek row. The filter turns each resize of the panel
    // into a call of layoutSeekRow().
    m_panelSeek->installEventFilter(this);
    bottom->addWidget(m_panelSeek);

    m_seekBar = new QSlider(Qt::Horizontal, m_panelSeek);
    m_seekBar->setObjectName(QStringLiteral("spSkinScrollBarSeek"));
    // The slider takes no keyboard focus when clicked; the arrow keys are shortcuts for seeking
    // and volume, see buildActions().
    m_seekBar->setFocusPolicy(Qt::NoFocus);
    m_seekBar->setGeometry(6, 5, 723, 19);
    QFont small = font();
    small.setPointSize(8);
    // The labels are sized to their text here but not placed; their positions come from
    // layoutSeekRow() at the end.
    auto label = [this, &small](const char* name, const QString& text) {
        auto* l = new QLabel(text, m_panelSeek);
        l->setObjectName(QLatin1String(name));
        l->setFont(small);
        l->adjustSize();
        return l;
    };
    m_labelElapsed = label("spSkinShadowLabelTimeElapsed", QStringLiteral("00:00:00"));
    m_labelSeparator = label("spSkinShadowLabelTimeSeparator", QStringLiteral("/"));
    m_labelTotal = label("spSkinShadowLabelTotalTime", QStringLiteral("00:00:00"));

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    bottom->addLayout(row);
    m_panelBottomLeft = new QWidget(m_panelBottom);
    m_panelBottomLeft->setObjectName(QStringLiteral("spSkinPanelBottomLeft"));
    // A starting width. UpdateLayout() later gives this panel and the right one the same width,
    // which centres the buttons between them.
    m_panelBottomLeft->setFixedSize(272, 58);
    m_panelButtons = new QWidget(m_panelBottom);
    m_panelButtons->setObjectName(QStringLiteral("spSkinPanelButtons"));
    m_panelButtons->setMinimumSize(0, 58);
    m_panelBottomRight = new QWidget(m_panelBottom);
    m_panelBottomRight->setObjectName(QStringLiteral("spSkinPanelBottomRight"));
    m_panelBottomRight->setFixedSize(175, 58);
    row->addWidget(m_panelBottomLeft);
    row->addWidget(m_panelButtons, 1);
    row->addWidget(m_panelBottomRight);

    // The button grid: 32-pixel columns, two rows.
    const struct
    {
        // A pointer to a member of FormButtons lets the loop below create the button and store it
        // in its named field in one go.
        ImageButton* FormButtons::*member;
        const char* key;
        QRect place;
        // The state at start. Entries that share a place, such as Play and Pause at (98, 0), are
        // two faces of one switch.
        bool visible;
    } grid[] = {
        {&FormButtons::Stop, "Stop", {2, 0, 24, 24}, true},
        {&FormButtons::PreviousTrack, "PreviousTrack", {34, 0, 24, 24}, true},
        {&FormButtons::Rewind, "Rewind", {66, 0, 24, 24}, true},
        {&FormButtons::Play, "Play", {98, 0, 24, 24}, true},
        {&FormButtons::Pause, "Pause", {98, 0, 24, 24}, false},
        {&FormButtons::FastForward, "FastForward", {130, 0, 24, 24}, true},
        {&FormButtons::NextTrack, "NextTrack", {162, 0, 24, 24}, true},
        {&FormButtons::Playlist, "Playlist", {2, 32, 24, 24}, true},
        {&FormButtons::OpenFile, "OpenFile", {34, 34, 24, 22}, true},
        {&FormButtons::OpenURL, "OpenURL", {66, 32, 24, 24}, true},
        {&FormButtons::ToggleRepeat, "ToggleRepeat", {98, 32, 24, 24}, true},
        {&FormButtons::Repeat, "Repeat", {98, 32, 24, 24}, false},
        {&FormButtons::FullScreen, "FullScreen", {130, 32, 24, 24}, true},
        {&FormButtons::AlwaysOnTopNO, "AlwaysOnTopNO", {162, 32, 25, 24}, true},
        {&FormButtons::AlwaysOnTopYES, "AlwaysOnTopYES", {162, 32, 25, 24}, false},
        {&FormButtons::Photo, "Photo", {194, 32, 24, 24}, true},
        {&FormButtons::ToggleMute, "ToggleMute", {226, 32, 24, 24}, true},
        {&FormButtons::Mute, "Mute", {226, 32, 24, 24}, true},
    };
    for (const auto& [member, key, place, visible] : grid) {
        auto* button = new ImageButton(QLatin1String(key), place.size(), m_panelButtons);
        // ApplyLanguage() cuts off the nine characters of "PNGButton" to find the hint, so
        // "PNGButtonStop" is looked up as "Stop". Prefix and count must change together.
        button->setObjectName(QStringLiteral("PNGButton") + QLatin1String(key));
        button->move(place.topLeft());
        button->setVisible(visible);
        // The list is what ApplyLanguage() walks to set the hints; a button missing from it gets
        // none.
        m_buttons.append(button);
        m_btn.*member = button;
    }

    m_volumeSlider = new QSlider(Qt::Horizontal, m_panelButtons);
    m_volumeSlider->setObjectName(QStringLiteral("spSkinSliderVolume"));
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setValue(0);
    m_volumeSlider->setFocusPolicy(Qt::NoFocus);
    m_volumeSlider->setGeometry(186, -4, 41, 29);
    m_labelVolume = new QLabel(QStringLiteral("0%"), m_panelButtons);
    m_labelVolume->setObjectName(QStringLiteral("spSkinShadowLabelVolume"));
    m_labelVolume->setFont(small);
    m_labelVolume->setGeometry(227, 5, 32, 17);

    m_btn.Exit = new ImageButton(QStringLiteral("Exit"), QSize(24, 24), m_panelBottomRight);
    m_btn.Exit->setObjectName(QStringLiteral("PNGButtonExit"));
    // Hidden at first. eventFilter() places this button while it is not hidden, so its position
    // here does not matter.
    m_btn.Exit->hide();
    m_buttons.append(m_btn.Exit);

    // From here on a change of the slider, by hand or by setValue() in code, reaches the session's
    // volume.
    connect(m_volumeSlider, &QSlider::valueChanged, this, &FormMaster::spSkinSliderVolumeChange);
    m_volumeSlider->setSingleStep(10);
    m_volumeSlider->setPageStep(10);
    setAcceptDrops(true);
    // The seek bar's range with nothing open, as the session measures seeks.
    PrepareSeekBar(0);
    // The labels exist now, so the row can be laid out once without waiting for a resize.
    layoutSeekRow();
}

QAction* FormMaster::action(const QString& name) const
{
    // Searches the actions of buildActions() by their exact name; the entries of the popup menu
    // are found in m_menuItems instead. An unknown name gives null.
    for (QAction* action : m_actionList) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

void FormMaster::buildActions()
{
    using K = QKeySequence;
    using A = FormActions;
    // In the order of the action list, with the design shortcut first and those set at creation.
    const struct
    {
        QAction* FormActions::*member;
        const char* name;
        // The first key is the main one: addMenuItem() shows it beside the menu entry, so F11 and
        // not F stands next to the full screen entry.
        QList<QKeySequence> shortcuts;
    } actions[] = {
        {&A::ActionFullScreen, "ActionFullScreen", {K(Qt::Key_F11), K(Qt::Key_F)}},
        {&A::ActionHelp, "ActionHelp", {K(Qt::Key_F1)}},
        {&A::ActionVolumeUp, "ActionVolumeUp", {K(Qt::Key_F9), K(Qt::Key_Up)}},
        {&A::ActionVolumeDown, "ActionVolumeDown", {K(Qt::Key_F8), K(Qt::Key_Down)}},
        {&A::ActionMuteONMuteOFF, "ActionMuteONMuteOFF", {K(Qt::Key_F7), K(Qt::Key_M)}},
        {&A::ActionPhoto, "ActionPhoto", {K(Qt::Key_S)}},
        {&A::ActionAssociate, "ActionAssociate", {}},
        {&A::ActionFullScreenAltEnter, "ActionFullScreenAltEnter", {K(Qt::ALT | Qt::Key_Return)}},
        {&A::ActionFullScreenExit, "ActionFullScreenExit", {K(Qt::Key_Escape)}},
        {&A::ActionPlayPause, "ActionPlayPause", {K(Qt::CTRL | Qt::Key_P), K(Qt::Key_Space)}},
        {&A::ActionStop, "ActionStop", {K(Qt::CTRL | Qt::Key_S)}},
        {&A::ActionRewind, "ActionRewind", {K(Qt::CTRL | Qt::SHIFT | Qt::Key_B), K(Qt::Key_Left)}},
        {&A::ActionFastForward, "ActionFastForward", {K(Qt::CTRL | Qt::SHIFT | Qt::Key_F), K(Qt::Key_Right)}},
        {&A::ActionWishList, "ActionWishList", {}},
        {&A::ActionContact, "ActionContact", {}},
        {&A::ActionOpenFile, "ActionOpenFile", {K(Qt::CTRL | Qt::Key_O)}},
        {&A::ActionOpenURL, "ActionOpenURL", {K(Qt::CTRL | Qt::Key_U)}},
        {&A::ActionFLVInfo, "ActionFLVInfo", {K(Qt::CTRL | Qt::Key_I)}},
        // Ctrl+Q, F and M are what users of other players press; none of them is taken here.
        {&A::ActionExit, "ActionExit", {K(Qt::CTRL | Qt::Key_X), K(Qt::CTRL | Qt::Key_Q)}},
        {&A::ActionRepeatONRepatOFF, "ActionRepeatONRepatOFF", {K(Qt::CTRL | Qt::Key_R)}},
        {&A::ActionAlwaysOnTopONOFF, "ActionAlwaysOnTopONOFF", {K(Qt::CTRL | Qt::Key_T)}},
        {&A::ActionCheckForUpdates, "ActionCheckForUpdates", {}},
        {&A::ActionFLVConverter, "ActionFLVConverter", {}},
        {&A::ActionFLVDownload, "ActionFLVDownload", {}},
        {&A::ActionFLVEncoder, "ActionFLVEncoder", {}},
        {&A::ActionFLVLinks, "ActionFLVLinks", {}},
        {&A::ActionOriginalSize, "ActionOriginalSize", {K(Qt::CTRL | Qt::Key_1)}},
        {&A::ActionNewsletterSubscription, "ActionNewsletterSubscription", {}},
        {&A::ActionPreserveAspectRatioONOFF, "ActionPreserveAspectRatioONOFF", {}},
        {&A::ActionSelectSkin, "ActionSelectSkin", {}},
        {&A::Action2XSize, "Action2XSize", {K(Qt::CTRL | Qt::Key_2)}},
        // The X keyboard mapping reports the keypad's plus without the keypad modifier, so plain
        // "+" is listed beside it.
        {&A::ActionIncreaseZoom,
         "ActionIncreaseZoom",
         {K(Qt::Key_Equal), K(Qt::KeypadModifier | Qt::Key_Plus), K(Qt::Key_Plus)}},
        {&A::ActionDecreaseZoom,
         "ActionDecreaseZoom",
         {K(Qt::Key_Minus), K(Qt::KeypadModifier | Qt::Key_Minus)}},
        {&A::ActionPaste, "ActionPaste", {K(Qt::CTRL | Qt::Key_V)}},
        {&A::ActionPlaylist, "ActionPlaylist", {K(Qt::CTRL | Qt::Key_E)}},
        // The keys most players share come after the design's own.
        {&A::ActionNextTrack, "ActionNextTrack", {K(Qt::CTRL | Qt::Key_F), K(Qt::Key_Greater)}},
        {&A::ActionPreviousTrack, "ActionPreviousTrack", {K(Qt::CTRL | Qt::Key_B), K(Qt::Key_Less)}},
        {&A::ActionSpeedDown, "ActionSpeedDown", {K(Qt::Key_BracketLeft)}},
        {&A::ActionSpeedUp, "ActionSpeedUp", {K(Qt::Key_BracketRight)}},
        {&A::ActionSpeedNormal, "ActionSpeedNormal", {K(Qt::Key_Backspace)}},
        {&A::ActionFrameForward, "ActionFrameForward", {K(Qt::Key_Period)}},
        {&A::ActionFrameBack, "ActionFrameBack", {K(Qt::Key_Comma)}},
        // A few seconds and a minute, whatever the length: the arrows alone step a twentieth.
        {&A::ActionSeekBackShort, "ActionSeekBackShort", {K(Qt::SHIFT | Qt::Key_Left)}},
        {&A::ActionSeekForwardShort, "ActionSeekForwardShort", {K(Qt::SHIFT | Qt::Key_Right)}},
        {&A::ActionSeekBackLong, "ActionSeekBackLong", {K(Qt::CTRL | Qt::Key_Left)}},
        {&A::ActionSeekForwardLong, "ActionSeekForwardLong", {K(Qt::CTRL | Qt::Key_Right)}},
        {&A::ActionSpeedHalf, "ActionSpeedHalf", {K(Qt::Key_BraceLeft)}},
        {&A::ActionSpeedDouble, "ActionSpeedDouble", {K(Qt::Key_BraceRight)}},
    };
    for (const auto& [member, name, shortcuts] : actions) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        // A key may stand in one row only. Qt reports a sequence held by two enabled actions as
        // ambiguous and triggers neither of them.
        action->setShortcuts(shortcuts);
        action->setShortcutContext(Qt::WindowShortcut);
        QMainWindow::addAction(action); // shortcuts work while the window is active
        m_actionList.append(action);
        m_act.*member = action;
    }

    // Exit closes the window rather than quitting the application directly, so that it passes
    // through closeEvent(), where the settings are saved.
    connect(m_act.ActionExit, &QAction::triggered, this, &QWidget::close);
    connect(m_act.ActionAssociate, &QAction::triggered, this,
            [this] { m_context.registerFileType(QStringLiteral("flv"), m_context.programPath); });
    connect(m_act.ActionSelectSkin, &QAction::triggered, this, [this] {
        const int chosen = m_data.interaction().chooseSkin(text("various", "SelectSkinDialogMessage"),
                                                           skinDescriptions(), m_data.currentSkin());
        // A negative answer means that no skin was chosen, and the current one stays.
        if (chosen >= 0)
            m_data.setCurrentSkin(chosen);
    });
    connect(m_act.ActionPreserveAspectRatioONOFF, &QAction::triggered, this, [this] {
        // The mark still shows the state before the click, because addMenuItem() puts it back
        // before triggering the action. Its opposite is therefore the new setting, and
        // setToggleCheck() then moves the mark.
        m_settings.preserveAspectRatio =
            !m_menuItems.value(QStringLiteral("MenuItemPreserveAspectRatio"))->isChecked();
        setToggleCheck("MenuItemPreserveAspectRatio", m_settings.preserveAspectRatio);
        // The window keeps its size here, so no resize event would bring the picture into its new
        // proportions.
        spSkinPanelPlayerResize();
    });

    // Both faces of a switch lead to the same action. The action has to tell from the current
    // state which way to go, not from the button pressed.
    const std::pair<ImageButton*, QAction*> bindings[] = {
        {m_btn.FullScreen, m_act.ActionFullScreen},
        {m_btn.Mute, m_act.ActionMuteONMuteOFF},
        {m_btn.ToggleMute, m_act.ActionMuteONMuteOFF},
        {m_btn.Photo, m_act.ActionPhoto},
        {m_btn.Play, m_act.ActionPlayPause},
        {m_btn.Pause, m_act.ActionPlayPause},
        {m_btn.Stop, m_act.ActionStop},
        {m_btn.Rewind, m_act.ActionRewind},
        {m_btn.FastForward, m_act.ActionFastForward},
        {m_btn.OpenFile, m_act.ActionOpenFile},
        {m_btn.OpenURL, m_act.ActionOpenURL},
        {m_btn.Exit, m_act.ActionExit},
        {m_btn.Repeat, m_act.ActionRepeatONRepatOFF},
        {m_btn.ToggleRepeat, m_act.ActionRepeatONRepatOFF},
        {m_btn.AlwaysOnTopYES, m_act.ActionAlwaysOnTopONOFF},
        {m_btn.AlwaysOnTopNO, m_act.ActionAlwaysOnTopONOFF},
        {m_btn.Playlist, m_act.ActionPlaylist},
        {m_btn.NextTrack, m_act.ActionNextTrack},
        {m_btn.PreviousTrack, m_act.ActionPreviousTrack},
    };
    for (const auto& [button, target] : bindings)
        connect(button, &QAbstractButton::clicked, target, &QAction::trigger);
}

// Creates an entry and registers it twice: by name in m_menuItems for lookups, and in
// m_menuItemOrder for the captions of ApplyLanguage(). With a target the entry mirrors that action
// and triggers it; with null the caller connects the returned entry itself. Names must be unique,
// since a second entry of the same name would replace the first in m_menuItems.
QAction* FormMaster::addMenuItem(QMenu* menu, const char* name, QAction* target)
{
    auto* item = new QAction(menu);
    item->setObjectName(QLatin1String(name));
    menu->addAction(item);
    m_menuItems.insert(item->objectName(), item);
    m_menuItemOrder.append(item);
    if (target) {
        // The entry shows its action's main shortcut; the shortcut itself belongs to the action.
        item->setShortcut(target->shortcut());
        // With the window-wide context the key would belong to both the entry and its action, and
        // Qt would find it ambiguous.
        item->setShortcutContext(Qt::WidgetShortcut);
        // Some platforms leave shortcuts out of context menus unless asked to show them.
        item->setShortcutVisibleInContextMenu(true);
        item->setVisible(target->isVisible());
        // Keeps the entry in step with later changes: FormCreate() hides ActionAssociate after the
        // menu is built, and its entry disappears with it.
        connect(target, &QAction::changed, item, [item, target] { item->setVisible(target->isVisible()); });
        // Whether the entry is checkable is asked at the click, because callers make it so after
        // this method has returned.
        connect(item, &QAction::triggered, target, [item, target](bool checked) {
            // Toggle entries decide from their check mark as it was before the click.
            if (item->isCheckable())
                item->setChecked(!checked);
            // Qt has flipped the mark before this handler runs: an unchecked entry arrives with
            // `checked` true and has just been set back to false. The target decides the final
            // mark.
            target->trigger();
        });
    }
    return item;
}

// The submenu and the entry that opens it bear the same name; m_menuItems holds the entry, whose
// caption ApplyLanguage() sets.
QMenu* FormMaster::addSubmenu(QMenu* parent, const char* name)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QLatin1String(name));
    QAction* entry = parent->addMenu(menu);
    entry->setObjectName(QLatin1String(name));
    m_menuItems.insert(entry->objectName(), entry);
    m_menuItemOrder.append(entry);
    return menu;
}

void FormMaster::addSeparator(QMenu* menu, const char* name)
{
    QAction* separator = menu->addSeparator();
    separator->setObjectName(QLatin1String(name));
}

// Needs the actions of buildActions(), whose shortcuts and visibility the entries take over. The
// order of the calls is the order on screen. Most captions are still empty here and come from
// ApplyLanguage().
void FormMaster::buildPopupMenu()
{
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("spSkinPopupMenu1"));
    // The handler brings the enabled states up to date each time just before the menu appears.
    connect(m_popup, &QMenu::aboutToShow, this, &FormMaster::spSkinPopupMenu1Popup);

    addMenuItem(m_popup, "MenuItemPlaylist", m_act.ActionPlaylist);
    addMenuItem(m_popup, "MenuItemOpenFile", m_act.ActionOpenFile);
    addMenuItem(m_popup, "MenuItemOpenURL", m_act.ActionOpenURL);
    m_recentMenu = addSubmenu(m_popup, "MenuItemRecentFiles");
    addMenuItem(m_popup, "MenuItemFLVInfo", m_act.ActionFLVInfo);
    // With no target the entry has no action and no shortcut behind it, so its click is connected
    // straight to the handler.
    connect(addMenuItem(m_popup, "MenuItemCheckRepairFLV", nullptr), &QAction::triggered, this,
            &FormMaster::MenuItemCheckRepairFLVClick);
    connect(addMenuItem(m_popup, "MenuItemSaveAsMp4", nullptr), &QAction::triggered, this,
            &FormMaster::MenuItemSaveAsMp4Click);
    connect(addMenuItem(m_popup, "MenuItemSetStartA", nullptr), &QAction::triggered, this,
            &FormMaster::MenuItemSetStartAClick);
    connect(addMenuItem(m_popup, "MenuItemSetEndB", nullptr), &QAction::triggered, this,
            &FormMaster::MenuItemSetEndBClick);
    connect(addMenuItem(m_popup, "MenuItemSaveAB", nullptr), &QAction::triggered, this,
            &FormMaster::MenuItemSaveABClick);
    connect(addMenuItem(m_popup, "MenuItemClearAB", nullptr), &QAction::triggered, this,
            &FormMaster::MenuItemClearABClick);
    QAction* record = addMenuItem(m_popup, "MenuItemRecordStream", nullptr);
    record->setCheckable(true);
    connect(record, &QAction::triggered, this, [this, record](bool checked) {
        record->setChecked(!checked); // the recording's own state decides the mark
        MenuItemRecordStreamClick();
    });
    addMenuItem(m_popup, "MenuItemPaste", m_act.ActionPaste);
    addSeparator(m_popup, "N1");
    addMenuItem(m_popup, "MenuItemOriginalSize", m_act.ActionOriginalSize);
    addMenuItem(m_popup, "MenuItem2XSize", m_act.Action2XSize);
    addMenuItem(m_popup, "MenuItemFullScreen", m_act.ActionFullScreen);
    addMenuItem(m_popup, "MenuItemPreserveAspectRatio", m_act.ActionPreserveAspectRatioONOFF)
        ->setCheckable(true);
    addMenuItem(m_popup, "MenuItemAlwaysOnTop", m_act.ActionAlwaysOnTopONOFF)->setCheckable(true);
    addMenuItem(m_popup, "MenuItemMute", m_act.ActionMuteONMuteOFF)->setCheckable(true);
    addMenuItem(m_popup, "MenuItemRepeat", m_act.ActionRepeatONRepatOFF)->setCheckable(true);
    {
        auto* speed = new QMenu(m_popup);
        speed->setObjectName(QStringLiteral("MenuItemSpeed"));
        QAction* entry = m_popup->addMenu(speed);
        entry->setObjectName(speed->objectName());
        m_menuItems.insert(entry->objectName(), entry);
        m_menuItemOrder.append(entry);
        buildSpeedMenu(speed);
    }
    m_audioTrackMenu = addSubmenu(m_popup, "MenuItemAudioTrack");
    m_subtitlesMenu = addSubmenu(m_popup, "MenuItemSubtitles");
    QAction* smoothing = addMenuItem(m_popup, "MenuItemVideoSmoothing", nullptr);
    smoothing->setCheckable(true);
    connect(smoothing, &QAction::triggered, this, [this, smoothing](bool checked) {
        smoothing->setChecked(!checked); // decided from the check mark as it was before the click
        MenuItemVideoSmoothingClick();
    });
    QAction* hardware = addMenuItem(m_popup, "MenuItemHardwareDecoding", nullptr);
    hardware->setCheckable(true);
    // Unlike the smoothing entry above, this one hands on the state after the click, so the setter
    // receives the wanted value and does not have to work it out.
    connect(hardware, &QAction::triggered, this, &FormMaster::setHardwareDecoding);
    QAction* resume = addMenuItem(m_popup, "MenuItemResumePlayback", nullptr);
    resume->setCheckable(true);
    connect(resume, &QAction::triggered, this, &FormMaster::setResumePlayback);
    QAction* preview = addMenuItem(m_popup, "MenuItemSeekPreview", nullptr);
    preview->setCheckable(true);
    connect(preview, &QAction::triggered, this, &FormMaster::setSeekPreview);
    QAction* safeBuffer = addMenuItem(m_popup, "MenuItemLiveSafeBuffer", nullptr);
    safeBuffer->setCheckable(true);
    connect(safeBuffer, &QAction::triggered, this, &FormMaster::setLiveSafeBuffer);
    addSeparator(m_popup, "N7");
    // These two captions are fixed: ApplyLanguage() passes over both names.
    addMenuItem(m_popup, "MenuItemVideoTools", nullptr)
        ->setText(QStringLiteral("VIDEO TOOLS (open web page)"));
    addMenuItem(m_popup, "MenuItemVideoEditor", nullptr)
        ->setText(QStringLiteral("VIDEO EDITOR (open web page)"));
    addSeparator(m_popup, "N3");
    addMenuItem(m_popup, "MenuItemCheckUpdate", m_act.ActionCheckForUpdates);
    QAction* autoUpdate = addMenuItem(m_popup, "MenuItemAutoCheckUpdate", nullptr);
    autoUpdate->setCheckable(true);
    // The choice is just noted here; FormCreate() weighs it against the date of the last check
    // when the program starts.
    connect(autoUpdate, &QAction::triggered, this, [this](bool checked) { m_settings.autoUpdate = checked; });
    addSeparator(m_popup, "N5");
    addMenuItem(m_popup, "MenuItemHelp", m_act.ActionHelp);

    auto submenu = [this](const char* name) {
        auto* menu = new QMenu(m_popup);
        menu->setObjectName(QLatin1String(name));
        QAction* entry = m_popup->addMenu(menu);
        entry->setObjectName(QLatin1String(name));
        m_menuItems.insert(entry->objectName(), entry);
        m_menuItemOrder.append(entry);
        return menu;
    };
    QMenu* tavimoLinks = submenu("MenuItemTavimoLinks");
    addMenuItem(tavimoLinks, "MenuItemWishList", m_act.ActionWishList);
    addMenuItem(tavimoLinks, "MenuItemNewsletterSubscription", m_act.ActionNewsletterSubscription);
    addMenuItem(tavimoLinks, "MenuItemContact", m_act.ActionContact);
    addSeparator(m_popup, "N6");
    QMenu* usefulLinks = submenu("MenuItemUsefulLinks");
    addMenuItem(usefulLinks, "MenuItemFLVConverter", m_act.ActionFLVConverter);
    addMenuItem(usefulLinks, "MenuItemFLVDownload", m_act.ActionFLVDownload);
    addMenuItem(usefulLinks, "MenuItemFLVEncoder", m_act.ActionFLVEncoder);
    addMenuItem(usefulLinks, "MenuItemFLVLinks", m_act.ActionFLVLinks);
    addSeparator(m_popup, "N8");
    // Stays empty until BuildLanguageMenu() fills it with the languages found.
    m_languageMenu = submenu("MenuItemLanguage");
    addMenuItem(m_popup, "MenuItemAssociateFLV", m_act.ActionAssociate);
    addMenuItem(m_popup, "MenuItemSelectSkin", m_act.ActionSelectSkin);
    QAction* hints = addMenuItem(m_popup, "MenuItemShowHints", nullptr);
    hints->setCheckable(true);
    connect(hints, &QAction::triggered, this, [this](bool checked) {
        m_settings.showHints = checked;
        ApplyShowHints();
    });
    QAction* newWindow = addMenuItem(m_popup, "MenuItemNewWindowPerFile", nullptr);
    newWindow->setCheckable(true);
    connect(newWindow, &QAction::triggered, this, &FormMaster::setNewWindowPerFile);
    addSeparator(m_popup, "N4");
    // Its caption is the program's name and version, set in FormCreate(); ApplyLanguage() leaves
    // it alone.
    addMenuItem(m_popup, "MenuItemVersion", nullptr);
    addMenuItem(m_popup, "MenuItemExit", m_act.ActionExit);
}

void FormMaster::buildTimers()
{
    using T = FormTimers;
    const struct
    {
        QTimer* FormTimers::*member;
        const char* name;
        // In milliseconds.
        int interval;
    } timers[] = {
        {&T::TimerSeek, "TimerSeek", 100},
        {&T::TimerRewind, "TimerRewind", 1000},
        {&T::TimerFastForward, "TimerFastForward", 1000},
        {&T::TimerHidePanelBottom, "TimerHidePanelBottom", 5000},
        {&T::TimerAutoUpdate, "TimerAutoUpdate", 5000},
        {&T::TimerOpenURLAndMinimize, "TimerOpenURLAndMinimize", 500},
        {&T::TimerClose, "TimerClose", 100},
    };
    for (const auto& [member, name, interval] : timers) {
        // The timers are created idle and are repeating ones, so work meant to happen once has to
        // stop its timer, as TimerCloseTimer() does.
        auto* timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(interval);
        m_timer.*member = timer;
    }
    connect(m_timer.TimerClose, &QTimer::timeout, this, &FormMaster::TimerCloseTimer);
}

// --- Start-up ----------------------------------------------------------------------------------

void FormMaster::FormCreate()
{
    // The core comes first: the window's controls show its engines.
    PlayerCore::Options core;
    core.video = m_context.headlessEngines ? VideoOutput::None : VideoOutput::Render;
    // A function and not a value, so that the question is put off until the core asks it;
    // settledContext() may first have to run its hook.
    core.flvEngineUnavailable = [this] { return settledContext().flashUnavailable; };
    core.windowsVersion = m_context.windowsVersion;
    m_core = std::make_unique<PlayerCore>(std::move(core));
    m_session = &m_core->session();
    startupMark("engines");
    // The order of these four matters: the actions are bound to the buttons of buildWindow(), and
    // the menu entries take their shortcuts from the actions.
    buildWindow();
    buildActions();
    buildPopupMenu();
    buildTimers();
    connectVideoArea();
    connectTransport();
    connectResume();
    connectSpeed();
    connectRecording();
    connectEditing();
    connectSeekPreview();
    connectTracks();
    connectRecent();
    connectMediaOpener();
    connectWebLinks();
    connectPlaylist();
    m_hintSwitch = new HintSwitch(this);
    buildWindowModes();
    startupMark("widgets and actions");
    // Kept so that an earlier listener goes on hearing of skin changes through the new handler,
    // and so that the destructor can put it back.
    m_previousSkinHandler = m_data.onSkinChanged;
    m_data.onSkinChanged = [this](int index) {
        if (m_previousSkinHandler)
            m_previousSkinHandler(index);
        applySkinChange(index);
    };
    // The handler serves later changes; the skin already chosen is applied directly.
    applySkin(m_data.currentSkin());
    startupMark("skin on the window");

    // Numbers are read and written with "." whatever the user's locale: the FLV movie's wire and
    // the configuration depend on it.
    std::setlocale(LC_NUMERIC, "C");
    // The update check compares with this program's own version.
    m_version = m_context.programVersion;
    connectUpdates();
    // Comes before ApplyLanguage(), because the hint of the elapsed time label depends on the
    // stored showElapsedTime.
    LoadSettings();
    // Systems of the NT 6 family cannot take the file association.
    if (m_context.windowsVersion == 8)
        m_act.ActionAssociate->setVisible(false);
    ApplyLanguage();
    startupMark("settings and texts");
    // While this is true closeEvent() saves nothing; runFlashBranch() sets it when the start-up is
    // given up.
    m_data.SkipSaveOnExit = false;

    // Without a Flash runtime on such a system the first run can only report and close.
    if (m_data.FirstRun() && m_context.windowsVersion == 8 && settledContext().flashUnavailable) {
        runFlashBranch();
        // The rest of the start-up is skipped, as runFlashBranch() has started the timer that
        // closes the window.
        return;
    }
    if (m_data.FirstRun())
        runFirstRunDialogue();

    // Check marks of the toggles the settings (and the first-run answers) decided.
    setToggleCheck("MenuItemAutoCheckUpdate", m_settings.autoUpdate);
    setToggleCheck("MenuItemShowHints", m_settings.showHints);
    ApplyShowHints();
    setToggleCheck("MenuItemVideoSmoothing", m_settings.videoSmoothing);
    setToggleCheck("MenuItemPreserveAspectRatio", m_settings.preserveAspectRatio);
    // The menu entries call these same setters, so the stored values take the path of a click and
    // bring their check marks along.
    setResumePlayback(m_settings.resumePlayback);
    setSeekPreview(m_settings.seekPreview);
    setLiveSafeBuffer(m_settings.liveSafeBuffer);
    setHardwareDecoding(m_settings.hardwareDecoding);
    setNewWindowPerFile(m_settings.newWindowPerFile);
    rebuildRecentMenu();
    m_session->setVideoSmoothing(m_settings.videoSmoothing);
    // At most one automatic update check a day.
    if (m_settings.autoUpdate && QString::fromUtf8(m_settings.autoUpdateDate) !=
                                     m_context.today().toString(QStringLiteral("yyyy-MM-dd")))
        m_timer.TimerAutoUpdate->start();
    m_inFullScreen = false;
    setMinimumSize(270, 270);
    // The window's own title; every other window keeps its own (no application display name, which
    // the toolkit would append to all of them).
    const QString caption = programCaption(m_version);
    setWindowTitle(caption);
    m_menuItems.value(QStringLiteral("MenuItemVersion"))->setText(menuCaption(caption));
    // The slider shows the engines' volume: the stored value changed it unless that was 0, so a
    // stored 0 comes back as full volume.
    m_volumeSlider->setValue(m_session->volume());
    m_labelVolume->setText(QString::asprintf("%d %%", m_volumeSlider->value()));
    m_labelVolume->resize(qMax(32, m_labelVolume->sizeHint().width()), 17);
    // Tells FormShow() that its one-time work is still to be done.
    m_firstShowPending = true;
    restorePlaylist();
    // A first run keeps its answers even when the program is not closed normally.
    if (m_data.FirstRun()) {
        // SaveConfiguration() comes last, after the settings and the language have been handed
        // over.
        SaveSettings();
        m_data.StoreCurrentLanguage();
        m_data.SaveConfiguration();
    }
}

// Runs the settle hook at most once, on first need. std::exchange empties the member before the
// hook is called, so a later call, even one from within the hook, goes straight to the context.
// Code that reads the Flash fields should come through here first.
const FormMaster::Context& FormMaster::settledContext()
{
    if (m_context.settleFlashRuntime)
        std::exchange(m_context.settleFlashRuntime, {})(m_context);
    return m_context;
}

QString FormMaster::programCaption(const QString& version)
{
    // Version "5.1" gives "Tavimo Free FLV Player V.5.1".
    return QLatin1String(ProductName) + QStringLiteral(" V.") + version;
}

void FormMaster::runFlashBranch()
{
    QString message = QLatin1String(ProductName);
    // Four numbers are packed one to a byte, the highest first: 0x0A00002D is taken apart below as
    // 10, 0, 0 and 45.
    const quint32 v = settledContext().flashRuntimeVersion;
    // Read from m_context directly, as the call above has already let the hook run.
    if (m_context.flashRuntimeInstalled) {
        // The numbers go to the "%d" of the translation in this order; a text with fewer
        // placeholders drops the last ones.
        message += formatIntegers(text("messages", "NeedsFlashHigher"),
                                  {int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
        m_data.messageBox(message, Interaction::MessageKind::Error);
        m_context.openWebAddress(productPage(QStringLiteral("download-updated-flash-player.htm")));
    } else {
        message += text("messages", "NeedsFlash");
        m_data.messageBox(message, Interaction::MessageKind::Error);
        m_context.openWebAddress(productPage(QStringLiteral("download-flash-player.htm")));
    }
    // This runs inside the constructor, before the window is shown. The timer puts the closing off
    // until the event loop runs.
    m_timer.TimerClose->start();
    m_data.SkipSaveOnExit = true;
}

void FormMaster::runFirstRunDialogue()
{
    // Yes switches the automatic check on. The answer goes straight into m_settings, which
    // FormCreate() reads next for the check mark and the timer.
    m_settings.autoUpdate =
        m_data.messageBox(text("messages", "AutoUpdateMessage"), Interaction::MessageKind::Confirmation,
                          Interaction::Buttons::YesNo);
    if (m_context.windowsVersion != 8)
        m_context.registerFileType(QStringLiteral("tvpl"), m_context.programPath);
    const int chosen = m_data.interaction().chooseSkin(text("various", "SelectSkinDialogMessage"),
                                                       skinDescriptions(), m_data.currentSkin());
    if (chosen >= 0)
        m_data.setCurrentSkin(chosen);
}

void FormMaster::LoadSettings()
{
    // The values handed to LoadPlayerSettings() along with the configuration. Repeat, sound and
    // "on top" are kept as the visibility of buttons: these starting values stand for repeat on,
    // sound on and not on top.
    PlayerSettings current = m_settings;
    current.toggleRepeatVisible = true;
    current.repeatVisible = false;
    current.muteVisible = true;
    current.alwaysOnTopYesVisible = false;
    current.volume = m_volumeSlider->value();
    // Without a screen a size of 1024 by 768 is assumed.
    const QSize screenSize = screen() ? screen()->geometry().size() : QSize(1024, 768);
    // The second size is the window without its control panel: 830 by 459 less a panel of 83
    // leaves 830 by 376.
    const SettingsGeometry geometry{size(), QSize(width(), height() - m_panelBottom->height()), screenSize};
    m_settings = LoadPlayerSettings(m_data.configuration(), current, geometry);

    if (!m_settings.skinName.isEmpty()) {
        // A stored name that matches no skin gives a negative index, and the current skin stays.
        const int skin = findSkin(m_settings.skinName);
        if (skin >= 0)
            m_data.setCurrentSkin(skin);
    }
    // Stored bounds as they are, unless they would leave the window out of the user's reach.
    setGeometry(placeOnScreen(*this, m_settings.bounds.toRect()));

    // Repeat and sound are the session's; their buttons follow it.
    m_session->setRepeat(m_settings.toggleRepeatVisible);
    // Asks the session and does not wait for a signal, so the button is right even when the stored
    // value changed nothing.
    showRepeat(m_session->repeat());
    m_session->setMuted(!m_settings.muteVisible);
    showMute(m_session->muted());
    // The two buttons lie on the same spot, so they take opposite visibility from the one stored
    // flag.
    m_btn.AlwaysOnTopYES->setVisible(m_settings.alwaysOnTopYesVisible);
    m_btn.AlwaysOnTopNO->setVisible(!m_settings.alwaysOnTopYesVisible);
    applyAlwaysOnTop();
    // The session is not told directly: the slider's change signal carries the volume there.
    m_volumeSlider->setValue(m_settings.volume);
    // Stored as a whole percentage: 150 is a speed of 1.5.
    m_session->setSpeed(m_settings.speedPercent / 100.0);
    // The stored speed is no news at start-up: its menu mark is enough.
    m_speedLine->hide();
    m_speedLineTimer->stop();
}

void FormMaster::applyAlwaysOnTop()
{
    // No native window is made just to say "not on top".
    const bool onTop = m_settings.alwaysOnTopYesVisible;
    // Once a native window exists, "not on top" is passed on too, since the window may have been
    // on top before.
    if (onTop || windowHandle())
        setTopmost(onTop);
    setToggleCheck("MenuItemAlwaysOnTop", onTop);
}

void FormMaster::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void FormMaster::FormShow()
{
    // Show events come again when a hidden window returns; the flag keeps the arguments from being
    // opened a second time.
    if (m_firstShowPending) {
        SetVideoBackground(skinButtonFace());
        ApplyLanguage();
        // Goes through the action, so that starting in full screen takes the same path as the F11
        // key.
        if (m_settings.startInFullScreen)
            m_act.ActionFullScreen->trigger();
        if (!m_context.arguments.isEmpty()) {
            startupMark("first show");
            m_core->openSources(m_context.arguments);
            startupMark("medium requested");
        }
    }
    m_firstShowPending = false;
}

// --- Closing -----------------------------------------------------------------------------------

void FormMaster::closeEvent(QCloseEvent* event)
{
    // Set when the start-up ended in runFlashBranch(). Nothing is saved then, and the user may
    // have the program started again instead.
    if (m_data.SkipSaveOnExit) {
        if (m_data.messageBox(text("messages", "RunAfterFlashInstall"),
                              Interaction::MessageKind::Confirmation, Interaction::Buttons::YesNo))
            m_context.restartProgram(m_context.programPath);
    } else {
        SaveSettings();
    }
    // Where the user left the medium, for the next run.
    m_resume->close();
    // Closing is not refused here, whatever the answer above was.
    event->accept();
}

void FormMaster::closeAsExit()
{
    // Takes the way of the Exit command, for callers that want to end the program as the user
    // would.
    m_act.ActionExit->trigger();
}

void FormMaster::TimerCloseTimer()
{
    // Stopped before close(), because closeEvent() may put up a question whose event loop would
    // let the repeating timer fire again.
    m_timer.TimerClose->stop();
    close();
}

// Brings m_settings up to date from where each value really lives, the session and the data
// module, before it is written. The counterpart is LoadSettings(), and a value added to one
// belongs in the other.
void FormMaster::SaveSettings()
{
    // Stored by name and not by index, as LoadSettings() looks it up with findSkin().
    m_settings.skinName = BuiltInSkins[size_t(m_data.currentSkin())].componentName;
    // The two repeat flags are stored as opposites, the way the buttons show them.
    m_settings.toggleRepeatVisible = m_session->repeat();
    m_settings.repeatVisible = !m_session->repeat();
    m_settings.muteVisible = !m_session->muted();
    m_settings.volume = m_session->volume();
    // Rounded and not cut off, because 1.15 * 100 comes out just below 115 in floating point and
    // would be stored as 114.
    m_settings.speedPercent = qRound(m_session->speed() * 100);
    const QSize screenSize = screen() ? screen()->geometry().size() : QSize();
    const WindowBounds bounds = boundsToStore(geometry(), screenSize, NormalBounds);
    m_settings.numberOfExecutions = SavePlayerSettings(m_data.configuration(), m_settings, bounds, m_version,
                                                       m_inFullScreen, playlistState());
    saveLastPlaylist();
}

// --- Texts -------------------------------------------------------------------------------------

QString FormMaster::text(const char* section, const char* ident) const
{
    return m_data.GetLanguageString(section, ident);
}

// Sets the texts of the window afresh in the current language. It may run any number of times once
// the widgets exist, and it rebuilds the language, track and recent menus, whose entries are made
// at run time.
void FormMaster::ApplyLanguage()
{
    for (ImageButton* button : std::as_const(m_buttons))
        button->setToolTip(m_data.GetLanguageString("buttons", button->objectName().mid(9).toLatin1()));
    for (QAction* item : std::as_const(m_menuItemOrder)) {
        const QString name = item->objectName().toLower();
        // These entries carry texts that do not come from the "menus" section: the version, the
        // two fixed captions and the names of languages.
        if (item->isSeparator() || name == QLatin1String("menuitemversion") ||
            name == QLatin1String("menuitemvideotools") || name == QLatin1String("menuitemvideoeditor") ||
            name.contains(QLatin1String("language_")))
            continue;
        // The eight characters of "MenuItem" are cut off for the lookup: "MenuItemOpenFile" is
        // found under "OpenFile".
        item->setText(menuCaption(m_data.GetLanguageString("menus", item->objectName().mid(8).toLatin1())));
    }
    m_flashControl->setToolTip(text("hints", "FullScreen"));
    m_seekBar->setToolTip(text("hints", "Seek"));
    m_volumeSlider->setToolTip(text("hints", "Volume"));
    // The label shows either the time played or the time left, and its hint names the one in use.
    m_labelElapsed->setToolTip(text("hints", m_settings.showElapsedTime ? "TimeElapsed" : "TimeRemaining"));
    m_labelTotal->setToolTip(text("hints", "TotalTime"));
    setToolTip(text("hints", "General"));
    BuildLanguageMenu();
    rebuildTrackMenus();
    rebuildRecentMenu();
}

void FormMaster::BuildLanguageMenu()
{
    // Entries go later, not now: this may run from the click of one of them.
    for (QAction* old : m_languageMenu->actions()) {
        m_languageMenu->removeAction(old);
        // Taken out now, while the entry still lives to give its name, so that no lookup returns
        // it after its deletion.
        m_menuItems.remove(old->objectName());
        old->deleteLater();
    }
    for (const QString& name : m_data.languages().sortedLanguages()) {
        auto* entry = new QAction(menuCaption(name), m_languageMenu);
        entry->setObjectName(QStringLiteral("MenuItemLanguage_") + name);
        entry->setCheckable(true);
        // The whole menu is rebuilt after a choice, so exactly the current language is marked,
        // whatever Qt did to the mark of the clicked entry.
        entry->setChecked(name.compare(m_data.CurrentLanguage, Qt::CaseInsensitive) == 0);
        // The name is captured by value, as the loop's reference does not outlast the loop.
        connect(entry, &QAction::triggered, this, [this, name] { LanguageMenuItemClick(name); });
        m_languageMenu->addAction(entry);
        // Not added to m_menuItemOrder, which would keep a dangling pointer once the next rebuild
        // deletes the entry.
        m_menuItems.insert(entry->objectName(), entry);
    }
    auto* create = new QAction(menuCaption(text("menus", "CreateLanguage")), m_languageMenu);
    create->setObjectName(QStringLiteral("MenuItemCreateLanguage"));
    connect(create, &QAction::triggered, this, &FormMaster::CreateLanguageClick);
    m_languageMenu->addAction(create);
    m_menuItems.insert(create->objectName(), create);
}

void FormMaster::LanguageMenuItemClick(const QString& language)
{
    // The language is set and loaded first, because ApplyLanguage() reads its texts and
    // BuildLanguageMenu() compares names with CurrentLanguage.
    m_data.CurrentLanguage = language;
    m_data.languages().LoadLanguage(language);
    ApplyLanguage();
    // The playlist window has its own texts and may not exist.
    if (MyTFormPlaylist)
        MyTFormPlaylist->ApplyLanguage();
}

void FormMaster::CreateLanguageClick()
{
    m_context.openWebAddress(productPage(QStringLiteral("make-translation.htm")));
}

void FormMaster::ApplyShowHints()
{
    m_hintSwitch->setActive(m_settings.showHints);
}

void FormMaster::setToggleCheck(const char* menuItem, bool checked)
{
    // A name without an entry is ignored. setChecked() does not emit triggered, so setting a mark
    // here does not run the entry's command.
    if (QAction* item = m_menuItems.value(QLatin1String(menuItem)))
        item->setChecked(checked);
}

// --- Events ------------------------------------------------------------------------------------

void FormMaster::spSkinSliderVolumeChange(int value)
{
    m_session->setVolume(value);
    m_labelVolume->setText(QString::asprintf("%d %%", value));
    // The label grows with a longer text but does not get narrower than 32 pixels.
    m_labelVolume->resize(qMax(32, m_labelVolume->sizeHint().width()), 17);
}

void FormMaster::spSkinPopupMenu1Popup()
{
    // Keeps the panel's timer from running out while the user is in the menu.
    m_timer.TimerHidePanelBottom->stop();
    m_menuItems.value(QStringLiteral("MenuItemPaste"))->setEnabled(ClipboardHasContent());
    m_menuItems.value(QStringLiteral("MenuItemCheckRepairFLV"))->setEnabled(!localFlvShown().isEmpty());
    m_menuItems.value(QStringLiteral("MenuItemSaveAsMp4"))->setEnabled(!localFlvShown().isEmpty());
    const bool flv = !localFlvShown().isEmpty();
    m_menuItems.value(QStringLiteral("MenuItemSetStartA"))->setEnabled(flv);
    m_menuItems.value(QStringLiteral("MenuItemSetEndB"))->setEnabled(flv);
    // A negative mark is one not set. The end has to lie after the start, so A and B at the same
    // point leave nothing to save and the entry stays disabled.
    m_menuItems.value(QStringLiteral("MenuItemSaveAB"))
        ->setEnabled(flv && m_abStart >= 0 && m_abEnd > m_abStart);
    // One mark is enough here, so that a start set without an end can be taken back.
    m_menuItems.value(QStringLiteral("MenuItemClearAB"))->setEnabled(m_abStart >= 0 || m_abEnd >= 0);
    // A recording under way keeps the entry enabled even when the session is no longer live, so
    // that it can still be stopped.
    m_menuItems.value(QStringLiteral("MenuItemRecordStream"))
        ->setEnabled(m_session->live() || m_session->recorder().active());
}

void FormMaster::contextMenuEvent(QContextMenuEvent* event)
{
    m_popup->popup(event->globalPos());
}

void FormMaster::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // In full screen the control panel floats over the picture and has to be placed anew for the
    // new size.
    if (m_inFullScreen)
        placeFloatingPanel();
    UpdateLayout();
}

void FormMaster::UpdateLayout()
{
    // The room the buttons need, measured from ToggleMute as the rightmost in the grid: 226 + 24 +
    // 10 gives 260 pixels.
    const int needed = m_btn.ToggleMute->x() + m_btn.ToggleMute->width() + 10;
    m_panelBottomLeft->move(-1, m_panelBottomLeft->y());
    m_panelBottomLeft->show();
    // The control panel spans the window's whole width.
    const int side = qMax(0, (width() - needed) / 2);
    // Both sides take half of what is left: with a width of 830 that is (830 - 260) / 2 = 285
    // each, and the buttons keep their 260 in the middle. A window narrower than the buttons gives
    // 0 and not a negative width.
    m_panelBottomLeft->setFixedWidth(side);
    m_panelBottomRight->setFixedWidth(side);
}

void FormMaster::layoutSeekRow()
{
    // The time labels sit against the right edge, sized to their text; the seek bar keeps its left
    // margin and ends a few pixels before them.
    const int w = m_panelSeek->width();
    // The labels take the size of their present text first, because the positions below are worked
    // out from their widths.
    m_labelTotal->adjustSize();
    m_labelSeparator->adjustSize();
    m_labelElapsed->adjustSize();
    // Works from right to left. With a row of 830, times 48 wide and a separator of 4, the total
    // starts at 779, the separator at 774 and the elapsed time at 725.
    const int totalLeft = w - 3 - m_labelTotal->width();
    const int separatorLeft = totalLeft - m_labelSeparator->width() - 1;
    const int elapsedLeft = separatorLeft - m_labelElapsed->width() - 1;
    m_labelTotal->move(totalLeft, 6);
    m_labelSeparator->move(separatorLeft, 6);
    m_labelElapsed->move(elapsedLeft, 6);
    // With the elapsed time at 725 the bar is 712 wide and ends at 718, seven pixels before the
    // label. On a very narrow row the width stops at 0.
    m_seekBar->setGeometry(6, 5, qMax(0, elapsedLeft - 7 - 6), 19);
    // The A-B marks follow the bar, so they are placed again after it has moved.
    showABRange();
}

bool FormMaster::eventFilter(QObject* watched, QEvent* event)
{
    // Watches child widgets on the window's behalf. Apart from the mouse release on the seek bar,
    // the events handled here still go on to their widget.
    if (watched == m_panelSeek && event->type() == QEvent::Resize) {
        layoutSeekRow();
    } else if (watched == m_panelBottomRight && event->type() == QEvent::Resize) {
        // isHidden() tells whether the button itself was hidden, even while its parents are not on
        // screen yet; isVisible() would be false then.
        if (!m_btn.Exit->isHidden())
            placeExitButton();
    } else if (watched == m_panelPlayer && event->type() == QEvent::Resize) {
        spSkinPanelPlayerResize();
    } else if (watched == m_seekBar && event->type() == QEvent::MouseButtonPress) {
        // Runs before the bar has seen the press, so the seek has begun by the time the bar moves.
        spSkinScrollBarSeekMouseDown();
    } else if (watched == m_seekBar && event->type() == QEvent::MouseButtonRelease) {
        // The bar takes its final position first, then playback resumes there.
        static_cast<QObject*>(m_seekBar)->event(event);
        spSkinScrollBarSeekMouseUp();
        // The bar has already been given this event by the direct call above; letting it through
        // would deliver it twice. That call goes through QObject because event() is protected in
        // the slider class.
        return true;
    } else if (watched == m_seekBar && event->type() == QEvent::MouseMove) {
        // The position is relative to the bar's own left edge.
        seekBarHovered(int(static_cast<QMouseEvent*>(event)->position().x()));
    } else if ((watched == m_seekBar && event->type() == QEvent::Leave) ||
               (watched == m_panelBottom && event->type() == QEvent::Hide)) {
        // The preview goes when the mouse leaves the bar, and also when the whole control panel is
        // hidden with the mouse still on it.
        hideSeekPreview();
    } else if (watched == m_labelElapsed && event->type() == QEvent::MouseButtonRelease) {
        spSkinShadowLabelTimeElapsedClick();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tavimo
