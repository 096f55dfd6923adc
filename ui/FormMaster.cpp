#include "FormMaster.h"

#include "DataModuleMaster.h"
#include "FileAssociation.h"
#include "FlashPlayerControl.h"
#include "FormPlaylist.h"
#include "HintSwitch.h"
#include "ImageButton.h"
#include "MediaPlayerControl.h"
#include "ProgramVersion.h"
#include "SkinCatalogue.h"
#include "Skins.h"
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
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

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
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Fills "%d" placeholders of a translated text in order, and "%%" with "%". Only integers are
// substituted, so a translation can never make the program read arguments it did not pass.
QString formatIntegers(const QString& format, std::initializer_list<int> values)
{
    QString out;
    auto next = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            if (format[i + 1] == QLatin1Char('d') && next != values.end()) {
                out += QString::number(*next++);
                ++i;
                continue;
            }
            if (format[i + 1] == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace

FormMaster::FormMaster(Context context, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)), m_data(*m_context.dataModule)
{
    initUiResources();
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
    FormCreate();
}

FormMaster::~FormMaster()
{
    destroyPlaylist();

    m_data.onSkinChanged = m_previousSkinHandler;
    showCursor();
}

// --- Building the window -----------------------------------------------------------------------

ImageButton* FormMaster::addButton(const char* key, int left, int top, QSize size, bool visible)
{
    auto* button = new ImageButton(QLatin1String(key), size, m_panelButtons);
    button->setObjectName(QStringLiteral("PNGButton") + QLatin1String(key));
    button->move(left, top);
    button->setVisible(visible);
    m_buttons.append(button);
    return button;
}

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

    m_panelPlayer = new QWidget(client);
    m_panelPlayer->setObjectName(QStringLiteral("spSkinPanelPlayer"));
    m_panelPlayer->setAutoFillBackground(true);
    m_panelPlayer->setMinimumSize(0, 0);
    column->addWidget(m_panelPlayer, 1);

    buildEngines();

    m_panelBottom = new QWidget(client);
    m_panelBottom->setObjectName(QStringLiteral("spSkinPanelBottom"));
    m_panelBottom->setFixedHeight(83);
    column->addWidget(m_panelBottom);
    auto* bottom = new QVBoxLayout(m_panelBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);

    m_panelSeek = new QWidget(m_panelBottom);
    m_panelSeek->setObjectName(QStringLiteral("spSkinPanelSeek"));
    m_panelSeek->setFixedHeight(25);
    m_panelSeek->installEventFilter(this);
    bottom->addWidget(m_panelSeek);

    m_seekBar = new QSlider(Qt::Horizontal, m_panelSeek);
    m_seekBar->setObjectName(QStringLiteral("spSkinScrollBarSeek"));
    m_seekBar->setFocusPolicy(Qt::NoFocus);
    m_seekBar->setGeometry(6, 5, 723, 19);
    QFont small = font();
    small.setPointSize(8);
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
    addButton("Stop", 2, 0);
    addButton("PreviousTrack", 34, 0);
    addButton("Rewind", 66, 0);
    addButton("Play", 98, 0);
    addButton("Pause", 98, 0, QSize(24, 24), false);
    addButton("FastForward", 130, 0);
    addButton("NextTrack", 162, 0);
    addButton("Playlist", 2, 32);
    addButton("OpenFile", 34, 34, QSize(24, 22));
    addButton("OpenURL", 66, 32);
    addButton("ToggleRepeat", 98, 32);
    addButton("Repeat", 98, 32, QSize(24, 24), false);
    addButton("FullScreen", 130, 32);
    addButton("AlwaysOnTopNO", 162, 32, QSize(25, 24));
    addButton("AlwaysOnTopYES", 162, 32, QSize(25, 24), false);
    addButton("Photo", 194, 32);
    addButton("ToggleMute", 226, 32);
    addButton("Mute", 226, 32);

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

    auto* exitButton = new ImageButton(QStringLiteral("Exit"), QSize(24, 24), m_panelBottomRight);
    exitButton->setObjectName(QStringLiteral("PNGButtonExit"));
    exitButton->hide();
    m_buttons.append(exitButton);

    connect(m_volumeSlider, &QSlider::valueChanged, this, &FormMaster::spSkinSliderVolumeChange);
    m_volumeSlider->setSingleStep(10);
    m_volumeSlider->setPageStep(10);
    setAcceptDrops(true);
    layoutSeekRow();
}

QAction* FormMaster::addAction(const char* name, std::initializer_list<QKeySequence> shortcuts)
{
    auto* action = new QAction(this);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(QList<QKeySequence>(shortcuts));
    action->setShortcutContext(Qt::WindowShortcut);
    QMainWindow::addAction(action); // shortcuts work while the window is active
    m_actions.insert(action->objectName(), action);
    m_actionList.append(action);
    return action;
}

void FormMaster::buildActions()
{
    using K = QKeySequence;
    // In the order of the action list, with the design shortcut first and those set at creation.
    addAction("ActionFullScreen", {K(Qt::Key_F11)});
    addAction("ActionHelp", {K(Qt::Key_F1)});
    addAction("ActionVolumeUp", {K(Qt::Key_F9), K(Qt::Key_Up)});
    addAction("ActionVolumeDown", {K(Qt::Key_F8), K(Qt::Key_Down)});
    addAction("ActionMuteONMuteOFF", {K(Qt::Key_F7)});
    addAction("ActionPhoto");
    addAction("ActionAssociate");
    addAction("ActionFullScreenAltEnter", {K(Qt::ALT | Qt::Key_Return)});
    addAction("ActionFullScreenExit", {K(Qt::Key_Escape)});
    addAction("ActionPlayPause", {K(Qt::CTRL | Qt::Key_P), K(Qt::Key_Space)});
    addAction("ActionStop", {K(Qt::CTRL | Qt::Key_S)});
    addAction("ActionRewind", {K(Qt::CTRL | Qt::SHIFT | Qt::Key_B), K(Qt::Key_Left)});
    addAction("ActionFastForward", {K(Qt::CTRL | Qt::SHIFT | Qt::Key_F), K(Qt::Key_Right)});
    addAction("ActionWishList");
    addAction("ActionContact");
    addAction("ActionOpenFile", {K(Qt::CTRL | Qt::Key_O)});
    addAction("ActionOpenURL", {K(Qt::CTRL | Qt::Key_U)});
    addAction("ActionFLVInfo", {K(Qt::CTRL | Qt::Key_I)});
    addAction("ActionExit", {K(Qt::CTRL | Qt::Key_X)});
    addAction("ActionRepeatONRepatOFF", {K(Qt::CTRL | Qt::Key_R)});
    addAction("ActionAlwaysOnTopONOFF", {K(Qt::CTRL | Qt::Key_T)});
    addAction("ActionCheckForUpdates");
    addAction("ActionFLVConverter");
    addAction("ActionFLVDownload");
    addAction("ActionFLVEncoder");
    addAction("ActionFLVLinks");
    addAction("ActionOriginalSize", {K(Qt::CTRL | Qt::Key_1)});
    addAction("ActionNewsletterSubscription");
    addAction("ActionPreserveAspectRatioONOFF");
    addAction("ActionSelectSkin");
    addAction("Action2XSize", {K(Qt::CTRL | Qt::Key_2)});
    addAction("ActionIncreaseZoom", {K(Qt::Key_Equal), K(Qt::KeypadModifier | Qt::Key_Plus)});
    addAction("ActionDecreaseZoom", {K(Qt::Key_Minus), K(Qt::KeypadModifier | Qt::Key_Minus)});
    addAction("ActionPaste", {K(Qt::CTRL | Qt::Key_V)});
    addAction("ActionPlaylist", {K(Qt::CTRL | Qt::Key_E)});
    addAction("ActionNextTrack", {K(Qt::CTRL | Qt::Key_F)});
    addAction("ActionPreviousTrack", {K(Qt::CTRL | Qt::Key_B)});

    connect(action(QStringLiteral("ActionExit")), &QAction::triggered, this, &QWidget::close);
    connect(action(QStringLiteral("ActionAssociate")), &QAction::triggered, this,
            [this] { m_context.registerFileType(QStringLiteral("flv"), m_context.programPath); });
    connect(action(QStringLiteral("ActionSelectSkin")), &QAction::triggered, this, [this] {
        const int chosen = m_data.interaction().chooseSkin(text("various", "SelectSkinDialogMessage"),
                                                           skinDescriptions(), m_data.currentSkin());
        if (chosen >= 0)
            m_data.setCurrentSkin(chosen);
    });
    connect(action(QStringLiteral("ActionPreserveAspectRatioONOFF")), &QAction::triggered, this, [this] {
        m_settings.preserveAspectRatio =
            !m_menuItems.value(QStringLiteral("MenuItemPreserveAspectRatio"))->isChecked();
        setToggleCheck("MenuItemPreserveAspectRatio", m_settings.preserveAspectRatio);
        spSkinPanelPlayerResize();
    });

    for (const auto& [button, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"FullScreen", "ActionFullScreen"},
             {"Mute", "ActionMuteONMuteOFF"},
             {"ToggleMute", "ActionMuteONMuteOFF"},
             {"Photo", "ActionPhoto"},
             {"Play", "ActionPlayPause"},
             {"Pause", "ActionPlayPause"},
             {"Stop", "ActionStop"},
             {"Rewind", "ActionRewind"},
             {"FastForward", "ActionFastForward"},
             {"OpenFile", "ActionOpenFile"},
             {"OpenURL", "ActionOpenURL"},
             {"Exit", "ActionExit"},
             {"Repeat", "ActionRepeatONRepatOFF"},
             {"ToggleRepeat", "ActionRepeatONRepatOFF"},
             {"AlwaysOnTopYES", "ActionAlwaysOnTopONOFF"},
             {"AlwaysOnTopNO", "ActionAlwaysOnTopONOFF"},
             {"Playlist", "ActionPlaylist"},
             {"NextTrack", "ActionNextTrack"},
             {"PreviousTrack", "ActionPreviousTrack"},
         })
        bindButton(button, name);
}

void FormMaster::bindButton(const char* buttonKey, const char* actionName)
{
    auto* button = findChild<ImageButton*>(QStringLiteral("PNGButton") + QLatin1String(buttonKey));
    QAction* target = action(QLatin1String(actionName));
    if (button && target)
        connect(button, &QAbstractButton::clicked, target, &QAction::trigger);
}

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
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setShortcutVisibleInContextMenu(true);
        item->setVisible(target->isVisible());
        connect(target, &QAction::changed, item, [item, target] { item->setVisible(target->isVisible()); });
        connect(item, &QAction::triggered, target, [item, target](bool checked) {
            // Toggle entries decide from their check mark as it was before the click.
            if (item->isCheckable())
                item->setChecked(!checked);
            target->trigger();
        });
    }
    return item;
}

void FormMaster::addSeparator(QMenu* menu, const char* name)
{
    QAction* separator = menu->addSeparator();
    separator->setObjectName(QLatin1String(name));
}

void FormMaster::buildPopupMenu()
{
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("spSkinPopupMenu1"));
    connect(m_popup, &QMenu::aboutToShow, this, &FormMaster::spSkinPopupMenu1Popup);

    auto act = [this](const char* name) { return action(QLatin1String(name)); };
    addMenuItem(m_popup, "MenuItemPlaylist", act("ActionPlaylist"));
    addMenuItem(m_popup, "MenuItemOpenFile", act("ActionOpenFile"));
    addMenuItem(m_popup, "MenuItemOpenURL", act("ActionOpenURL"));
    addMenuItem(m_popup, "MenuItemFLVInfo", act("ActionFLVInfo"));
    addMenuItem(m_popup, "MenuItemPaste", act("ActionPaste"));
    addSeparator(m_popup, "N1");
    addMenuItem(m_popup, "MenuItemOriginalSize", act("ActionOriginalSize"));
    addMenuItem(m_popup, "MenuItem2XSize", act("Action2XSize"));
    addMenuItem(m_popup, "MenuItemFullScreen", act("ActionFullScreen"));
    addMenuItem(m_popup, "MenuItemPreserveAspectRatio", act("ActionPreserveAspectRatioONOFF"))
        ->setCheckable(true);
    addMenuItem(m_popup, "MenuItemAlwaysOnTop", act("ActionAlwaysOnTopONOFF"))->setCheckable(true);
    addMenuItem(m_popup, "MenuItemMute", act("ActionMuteONMuteOFF"))->setCheckable(true);
    addMenuItem(m_popup, "MenuItemRepeat", act("ActionRepeatONRepatOFF"))->setCheckable(true);
    QAction* smoothing = addMenuItem(m_popup, "MenuItemVideoSmoothing", nullptr);
    smoothing->setCheckable(true);
    connect(smoothing, &QAction::triggered, this, [this, smoothing](bool checked) {
        smoothing->setChecked(!checked); // decided from the check mark as it was before the click
        MenuItemVideoSmoothingClick();
    });
    addSeparator(m_popup, "N7");
    addMenuItem(m_popup, "MenuItemVideoTools", nullptr)
        ->setText(QStringLiteral("VIDEO TOOLS (open web page)"));
    addMenuItem(m_popup, "MenuItemVideoEditor", nullptr)
        ->setText(QStringLiteral("VIDEO EDITOR (open web page)"));
    addSeparator(m_popup, "N3");
    addMenuItem(m_popup, "MenuItemCheckUpdate", act("ActionCheckForUpdates"));
    QAction* autoUpdate = addMenuItem(m_popup, "MenuItemAutoCheckUpdate", nullptr);
    autoUpdate->setCheckable(true);
    connect(autoUpdate, &QAction::triggered, this, [this](bool checked) { m_settings.autoUpdate = checked; });
    addSeparator(m_popup, "N5");
    addMenuItem(m_popup, "MenuItemHelp", act("ActionHelp"));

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
    addMenuItem(tavimoLinks, "MenuItemWishList", act("ActionWishList"));
    addMenuItem(tavimoLinks, "MenuItemNewsletterSubscription", act("ActionNewsletterSubscription"));
    addMenuItem(tavimoLinks, "MenuItemContact", act("ActionContact"));
    addSeparator(m_popup, "N6");
    QMenu* usefulLinks = submenu("MenuItemUsefulLinks");
    addMenuItem(usefulLinks, "MenuItemFLVConverter", act("ActionFLVConverter"));
    addMenuItem(usefulLinks, "MenuItemFLVDownload", act("ActionFLVDownload"));
    addMenuItem(usefulLinks, "MenuItemFLVEncoder", act("ActionFLVEncoder"));
    addMenuItem(usefulLinks, "MenuItemFLVLinks", act("ActionFLVLinks"));
    addSeparator(m_popup, "N8");
    m_languageMenu = submenu("MenuItemLanguage");
    addMenuItem(m_popup, "MenuItemAssociateFLV", act("ActionAssociate"));
    addMenuItem(m_popup, "MenuItemSelectSkin", act("ActionSelectSkin"));
    QAction* hints = addMenuItem(m_popup, "MenuItemShowHints", nullptr);
    hints->setCheckable(true);
    connect(hints, &QAction::triggered, this, [this](bool checked) {
        m_settings.showHints = checked;
        ApplyShowHints();
    });
    addSeparator(m_popup, "N4");
    addMenuItem(m_popup, "MenuItemVersion", nullptr);
    addMenuItem(m_popup, "MenuItemExit", act("ActionExit"));
}

void FormMaster::buildTimers()
{
    const std::pair<const char*, int> timers[] = {
        {"TimerSeek", 100},         {"TimerRewind", 1000},
        {"TimerFastForward", 1000}, {"TimerHidePanelBottom", 5000},
        {"TimerAutoUpdate", 5000},  {"TimerOpenURLAndMinimize", 500},
        {"TimerClose", 100},
    };
    for (const auto& [name, interval] : timers) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(interval);
        m_timers.insert(timer->objectName(), timer);
    }
    connect(m_timers.value(QStringLiteral("TimerClose")), &QTimer::timeout, this,
            &FormMaster::TimerCloseTimer);
}

// --- Start-up ----------------------------------------------------------------------------------

void FormMaster::FormCreate()
{
    buildWindow();
    buildActions();
    buildPopupMenu();
    buildTimers();
    connectPlayback();
    connectWebLinks();
    connectPlaylist();
    m_hintSwitch = new HintSwitch(this);
    buildWindowModes();
    m_previousSkinHandler = m_data.onSkinChanged;
    m_data.onSkinChanged = [this](int index) {
        if (m_previousSkinHandler)
            m_previousSkinHandler(index);
        applySkinChange(index);
    };
    applySkin(m_data.currentSkin());

    // Steps 1 to 3: the FLV surface parked out of sight, the media surface hidden; the window can
    // be dragged by the video area.
    // Step 4: numbers are read and written with "." whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    // Step 5.
    m_version = GetProgramVersion(m_context.programPath);
    connectUpdates();
    // Steps 6 to 9.
    LoadSettings();
    if (m_context.windowsVersion == 8)
        action(QStringLiteral("ActionAssociate"))->setVisible(false);
    ApplyLanguage();
    m_data.SkipSaveOnExit = false;

    // Steps 10 and 11.
    if (m_data.FirstRun() && m_context.windowsVersion == 8 && m_context.flashUnavailable) {
        runFlashBranch();
        return;
    }
    if (m_data.FirstRun())
        runFirstRunDialogue();

    // Step 12: check marks.
    setToggleCheck("MenuItemAutoCheckUpdate", m_settings.autoUpdate);
    setToggleCheck("MenuItemShowHints", m_settings.showHints);
    ApplyShowHints();
    setToggleCheck("MenuItemVideoSmoothing", m_settings.videoSmoothing);
    setToggleCheck("MenuItemPreserveAspectRatio", m_settings.preserveAspectRatio);
    // Step 13.
    if (m_settings.autoUpdate && QString::fromUtf8(m_settings.autoUpdateDate) !=
                                     m_context.today().toString(QStringLiteral("yyyy-MM-dd")))
        m_timers.value(QStringLiteral("TimerAutoUpdate"))->start();
    // Steps 14 to 16.
    m_inFullScreen = false;
    setMinimumSize(270, 270);
    const QString caption = QLatin1String(ProductName) + QStringLiteral(" V.") + m_version;
    setWindowTitle(caption);
    m_menuItems.value(QStringLiteral("MenuItemVersion"))->setText(menuCaption(caption));
    QGuiApplication::setApplicationDisplayName(caption);
    // Step 17: the slider shows the engines' volume, which the stored value changed unless it was 0.
    m_volumeSlider->setValue(m_globalVolume);
    m_labelVolume->setText(QString::asprintf("%d %%", m_volumeSlider->value()));
    m_labelVolume->resize(qMax(32, m_labelVolume->sizeHint().width()), 17);
    // Steps 18 to 20.
    m_metadataLines.clear();
    m_firstShowPending = true;
    // Step 21.
    restorePlaylist();
    // Step 22.
    if (m_data.FirstRun()) {
        SaveSettings();
        m_data.StoreCurrentLanguage();
        m_data.SaveConfiguration();
    }
}

void FormMaster::runFlashBranch()
{
    QString message = QLatin1String(ProductName);
    const quint32 v = m_context.flashRuntimeVersion;
    if (m_context.flashRuntimeInstalled) {
        message += formatIntegers(text("messages", "NeedsFlashHigher"),
                                  {int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
        m_data.messageBox(message, Interaction::MessageKind::Error);
        m_context.openWebAddress(productPage(QStringLiteral("download-updated-flash-player.htm")));
    } else {
        message += text("messages", "NeedsFlash");
        m_data.messageBox(message, Interaction::MessageKind::Error);
        m_context.openWebAddress(productPage(QStringLiteral("download-flash-player.htm")));
    }
    m_timers.value(QStringLiteral("TimerClose"))->start();
    m_data.SkipSaveOnExit = true;
}

void FormMaster::runFirstRunDialogue()
{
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
    PlayerSettings current = m_settings;
    current.toggleRepeatVisible = true;
    current.repeatVisible = false;
    current.muteVisible = true;
    current.alwaysOnTopYesVisible = false;
    current.volume = m_volumeSlider->value();
    const QSize screenSize = screen() ? screen()->geometry().size() : QSize(1024, 768);
    const SettingsGeometry geometry{size(), QSize(width(), height() - m_panelBottom->height()), screenSize};
    m_settings = LoadPlayerSettings(m_data.configuration(), current, geometry);

    if (!m_settings.skinName.isEmpty()) {
        const int skin = findSkin(m_settings.skinName);
        if (skin >= 0)
            m_data.setCurrentSkin(skin);
    }
    setGeometry(m_settings.bounds.toRect());

    auto show = [this](const char* key, bool visible) {
        if (auto* b = findChild<ImageButton*>(QStringLiteral("PNGButton") + QLatin1String(key)))
            b->setVisible(visible);
    };
    show("ToggleRepeat", m_settings.toggleRepeatVisible);
    show("Repeat", m_settings.repeatVisible);
    setToggleCheck("MenuItemRepeat", m_settings.toggleRepeatVisible);
    show("Mute", m_settings.muteVisible);
    show("ToggleMute", !m_settings.muteVisible);
    applyMute();
    show("AlwaysOnTopYES", m_settings.alwaysOnTopYesVisible);
    show("AlwaysOnTopNO", !m_settings.alwaysOnTopYesVisible);
    applyAlwaysOnTop();
    m_volumeSlider->setValue(m_settings.volume);
}

void FormMaster::applyMute()
{
    m_globalSoundOn = m_settings.muteVisible;
    m_flashControl->setGlobalSound(m_globalSoundOn);
    m_mediaPlayer->setMute(!m_globalSoundOn);
    setToggleCheck("MenuItemMute", !m_settings.muteVisible);
}

void FormMaster::applyAlwaysOnTop()
{
    // No native window is made just to say "not on top".
    const bool onTop = m_settings.alwaysOnTopYesVisible;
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
    if (m_firstShowPending) {
        SetVideoBackground(skinButtonFace());
        ApplyLanguage();
        if (m_settings.startInFullScreen)
            action(QStringLiteral("ActionFullScreen"))->trigger();
        if (!m_context.arguments.isEmpty())
            OpenMedia(m_context.arguments.first(), false);
    }
    m_firstShowPending = false;
}

// --- Closing -----------------------------------------------------------------------------------

void FormMaster::closeEvent(QCloseEvent* event)
{
    if (m_data.SkipSaveOnExit) {
        if (m_data.messageBox(text("messages", "RunAfterFlashInstall"),
                              Interaction::MessageKind::Confirmation, Interaction::Buttons::YesNo))
            m_context.restartProgram(m_context.programPath);
    } else {
        SaveSettings();
    }
    event->accept();
}

void FormMaster::TimerCloseTimer()
{
    m_timers.value(QStringLiteral("TimerClose"))->stop();
    close();
}

void FormMaster::SaveSettings()
{
    m_settings.skinName = BuiltInSkins[size_t(m_data.currentSkin())].componentName;
    auto visible = [this](const char* key) {
        const auto* b = findChild<ImageButton*>(QStringLiteral("PNGButton") + QLatin1String(key));
        return b && !b->isHidden();
    };
    m_settings.toggleRepeatVisible = visible("ToggleRepeat");
    m_settings.repeatVisible = visible("Repeat");
    m_settings.muteVisible = visible("Mute");
    m_settings.alwaysOnTopYesVisible = visible("AlwaysOnTopYES");
    m_settings.volume = m_volumeSlider->value();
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

void FormMaster::ApplyLanguage()
{
    for (ImageButton* button : std::as_const(m_buttons))
        button->setToolTip(m_data.GetLanguageString("buttons", button->objectName().mid(9).toLatin1()));
    for (QAction* item : std::as_const(m_menuItemOrder)) {
        const QString name = item->objectName().toLower();
        if (item->isSeparator() || name == QLatin1String("menuitemversion") ||
            name == QLatin1String("menuitemvideotools") || name == QLatin1String("menuitemvideoeditor") ||
            name.contains(QLatin1String("language_")))
            continue;
        item->setText(menuCaption(m_data.GetLanguageString("menus", item->objectName().mid(8).toLatin1())));
    }
    m_flashControl->setToolTip(text("hints", "FullScreen"));
    m_seekBar->setToolTip(text("hints", "Seek"));
    m_volumeSlider->setToolTip(text("hints", "Volume"));
    m_labelElapsed->setToolTip(text("hints", m_settings.showElapsedTime ? "TimeElapsed" : "TimeRemaining"));
    m_labelTotal->setToolTip(text("hints", "TotalTime"));
    setToolTip(text("hints", "General"));
    BuildLanguageMenu();
}

void FormMaster::BuildLanguageMenu()
{
    // Entries go later, not now: this may run from the click of one of them.
    for (QAction* old : m_languageMenu->actions()) {
        m_languageMenu->removeAction(old);
        m_menuItems.remove(old->objectName());
        old->deleteLater();
    }
    for (const QString& name : m_data.languages().sortedLanguages()) {
        auto* entry = new QAction(menuCaption(name), m_languageMenu);
        entry->setObjectName(QStringLiteral("MenuItemLanguage_") + name);
        entry->setCheckable(true);
        entry->setChecked(name.compare(m_data.CurrentLanguage, Qt::CaseInsensitive) == 0);
        connect(entry, &QAction::triggered, this, [this, name] { LanguageMenuItemClick(name); });
        m_languageMenu->addAction(entry);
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
    m_data.CurrentLanguage = language;
    m_data.languages().LoadLanguage(language);
    ApplyLanguage();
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
    if (QAction* item = m_menuItems.value(QLatin1String(menuItem)))
        item->setChecked(checked);
}

// --- Events ------------------------------------------------------------------------------------

void FormMaster::spSkinSliderVolumeChange(int value)
{
    m_globalVolume = value;
    m_flashControl->setGlobalVolume(value);
    m_mediaPlayer->setVolume(value * 100 - 10000);
    m_labelVolume->setText(QString::asprintf("%d %%", value));
    m_labelVolume->resize(qMax(32, m_labelVolume->sizeHint().width()), 17);
}

void FormMaster::spSkinPopupMenu1Popup()
{
    m_timers.value(QStringLiteral("TimerHidePanelBottom"))->stop();
    m_menuItems.value(QStringLiteral("MenuItemPaste"))->setEnabled(ClipboardHasContent());
}

void FormMaster::contextMenuEvent(QContextMenuEvent* event)
{
    m_popup->popup(event->globalPos());
}

void FormMaster::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_inFullScreen)
        placeFloatingPanel();
    UpdateLayout();
}

void FormMaster::UpdateLayout()
{
    const auto* toggleMute = findChild<ImageButton*>(QStringLiteral("PNGButtonToggleMute"));
    const int needed = toggleMute->x() + toggleMute->width() + 10;
    m_panelBottomLeft->move(-1, m_panelBottomLeft->y());
    m_panelBottomLeft->show();
    // The control panel spans the window's whole width.
    const int side = qMax(0, (width() - needed) / 2);
    m_panelBottomLeft->setFixedWidth(side);
    m_panelBottomRight->setFixedWidth(side);
}

void FormMaster::layoutSeekRow()
{
    // The time labels sit against the right edge, sized to their text; the seek bar keeps its left
    // margin and ends a few pixels before them.
    const int w = m_panelSeek->width();
    m_labelTotal->adjustSize();
    m_labelSeparator->adjustSize();
    m_labelElapsed->adjustSize();
    const int totalLeft = w - 3 - m_labelTotal->width();
    const int separatorLeft = totalLeft - m_labelSeparator->width() - 1;
    const int elapsedLeft = separatorLeft - m_labelElapsed->width() - 1;
    m_labelTotal->move(totalLeft, 6);
    m_labelSeparator->move(separatorLeft, 6);
    m_labelElapsed->move(elapsedLeft, 6);
    m_seekBar->setGeometry(6, 5, qMax(0, elapsedLeft - 7 - 6), 19);
}

bool FormMaster::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panelSeek && event->type() == QEvent::Resize) {
        layoutSeekRow();
    } else if (watched == m_panelBottomRight && event->type() == QEvent::Resize) {
        if (!button("Exit")->isHidden())
            placeExitButton();
    } else if (watched == m_panelPlayer && event->type() == QEvent::Resize) {
        spSkinPanelPlayerResize();
    } else if (watched == m_seekBar && event->type() == QEvent::MouseButtonPress) {
        spSkinScrollBarSeekMouseDown();
    } else if (watched == m_seekBar && event->type() == QEvent::MouseButtonRelease) {
        // The bar takes its final position first, then playback resumes there.
        static_cast<QObject*>(m_seekBar)->event(event);
        spSkinScrollBarSeekMouseUp();
        return true;
    } else if (watched == m_labelElapsed && event->type() == QEvent::MouseButtonRelease) {
        spSkinShadowLabelTimeElapsedClick();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tavimo
