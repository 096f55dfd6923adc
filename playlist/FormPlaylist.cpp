/*
 * Builds the playlist window and turns clicks, keys, drags and drops into calls on the controller,
 * which holds the entries, the selection and the options. The list view displays the controller's
 * model and shares its selection model, so the window keeps no copy of either. Commands finish any
 * pending load first, then ask the user through a dialog where one is needed, then change the
 * model. Option boxes run both ways: showOptions() copies the controller's options into them and
 * storeOptions() copies a user's change back. Button captions are looked up by object name, and
 * their widths set the least width of the window.
 */
#include "FormPlaylist.h"

#include "DataModuleMaster.h"
#include "MediaFilters.h"
#include "StandardFolders.h"
#include "UrlRules.h"

#include <algorithm>
#include <functional>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace tavimo {

namespace {

// Each dialog remembers its own folder under its own key, read by startFolder() and written by
// storeFolder(). The texts are stored setting names: changing one makes the folder already saved
// under it unreachable.
constexpr char kOpenFilesFolderKey[] = "spSkinOpenDialog.InitialDir";
constexpr char kDirectoryKey[] = "spSkinSelectDirectoryDialog.Directory";
constexpr char kOpenPlaylistFolderKey[] = "spSkinOpenDialogTVPL.InitialDir";
constexpr char kSavePlaylistFolderKey[] = "spSkinSaveDialogTVPL.InitialDir";

// Object names carry these prefixes, and ApplyLanguage() cuts them off to get the key of the
// caption: "spSkinButtonAddFile" gives "AddFile". A button or box named without its prefix would
// be looked up under a wrongly cut key.
constexpr char kButtonPrefix[] = "spSkinButton";
constexpr char kCheckBoxPrefix[] = "spSkinCheckRadioBox";

// Marks a drag of the list's own rows; it carries nothing, the selection says what moves.
constexpr char kRowsMimeType[] = "application/x-tavimo-playlist-rows";

constexpr int kButtonHeight = 25;
// The window's least width when every button text fits.
constexpr int kMinimumWidth = 290;
// Two rows of 25 plus 4 make 54: one pixel above, two between the rows and one below, as
// layoutFilesPanel() places them.
constexpr int kFilesPanelHeight = 2 * kButtonHeight + 4;
// One row of 25 plus 4 makes 29, with two pixels above and two below the buttons.
constexpr int kBottomPanelHeight = kButtonHeight + 4;

QString playlistFilter()
{
    // Both spellings are listed because the match may depend on case; SaveClick() appends the
    // upper-case one, so files it names appear in the open dialog.
    return QStringLiteral("Playlist Tavimo (*.tvpl *.TVPL)");
}

QIcon playingIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 60, 170));
    painter.setBrush(QColor(30, 110, 230));
    const QPointF triangle[] = {{4.5, 2.5}, {13.5, 8.0}, {4.5, 13.5}};
    painter.drawPolygon(triangle, 3);
    // Painting has to end before the pixmap is copied into the icon, as a pixmap should not be
    // copied while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

// A transparent picture of the same 16 by 16 size as the triangle, rather than a null icon, so
// that a row not playing still has something to draw in that place.
QIcon blankIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

// Shows the play triangle in front of the playing entry and keeps its room free on the others, so
// titles line up.
class PlayingMarkDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call comes first because it fills the option from the model, the icon included;
        // run later, it could undo what is set here. The decoration flag is set on every row,
        // playing or not, which is what reserves the space.
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(16, 16);
        option->icon = index.data(PlaylistModel::PlayingRole).toBool() ? m_playing : m_blank;
    }

private:
    // Both icons are made once with the delegate, so painting a row only picks one of them.
    QIcon m_playing = playingIcon();
    QIcon m_blank = blankIcon();
};

// The list: rows dragged within it are reordered when the drag ends, wherever it ends; drops from
// elsewhere go to `externalDrop`.
class PlaylistView final : public QTreeView
{
public:
    explicit PlaylistView(QWidget* parent) : QTreeView(parent)
    {
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(true);
        setAllColumnsShowFocus(true);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDropIndicatorShown(false);
        setIconSize(QSize(16, 16));
        header()->setStretchLastSection(true);
        header()->setSectionsMovable(false);
        setItemDelegate(new PlayingMarkDelegate(this));
    }

    // Both hooks may be left empty, in which case the event has no further effect. dragEnded gets
    // a point in viewport coordinates, which may lie outside the viewport.
    std::function<void(const QPoint& viewportPos)> dragEnded;
    std::function<void(const QMimeData& mime)> externalDrop;

protected:
    // Replaces the base version, which would remove the selected rows from the model after a move.
    // Here the drag itself changes nothing: the reordering is left to dragEnded, so the action
    // returned by exec() is not needed.
    void startDrag(Qt::DropActions) override
    {
        if (!selectionModel() || !selectionModel()->hasSelection())
            return;
        // The drag takes ownership of the mime data, and Qt disposes of the drag object once it is
        // over, so neither is deleted here.
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(kRowsMimeType), QByteArray());
        drag->setMimeData(mime);
        // exec() returns only when the drag is over. The pointer is therefore read from the cursor
        // afterwards, as a drop outside this view brings it no event with a position.
        drag->exec(Qt::MoveAction);
        if (dragEnded)
            dragEnded(viewport()->mapFromGlobal(QCursor::pos()));
    }

    void dragEnterEvent(QDragEnterEvent* event) override { acceptDrag(event); }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->source() == this)
            QTreeView::dragMoveEvent(event); // scrolls near the edges
        // Called after the base version so that this decision is the one that stands: the base may
        // ignore the event according to what the model accepts.
        acceptDrag(event);
    }
    void dropEvent(QDropEvent* event) override
    {
        // A drop of the list's own rows is only accepted here; the move happens in startDrag()
        // once exec() returns. Handling it here too would move the rows twice.
        if (event->source() != this && externalDrop)
            externalDrop(*event->mimeData());
        acceptDrag(event);
    }

private:
    // Serves enter, move and drop alike, since the drag events derive from QDropEvent. All three
    // must give the same answer, or the pointer would promise a drop that is then refused.
    void acceptDrag(QDropEvent* event)
    {
        const QMimeData* mime = event->mimeData();
        // The source is tested first because a drag of own rows has neither addresses nor text and
        // would otherwise be ignored.
        if (event->source() == this) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else if (mime->hasUrls() || mime->hasText()) {
            // Never a move: the source must not delete what it dropped here.
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
};

QPushButton* makeButton(const char* name, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

FormPlaylist::FormPlaylist(DataModuleMaster& data, PlaylistController& playlist, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_data(data), m_controller(playlist)
{
    setObjectName(QStringLiteral("FormPlaylist"));
    setAcceptDrops(true);
    setMinimumSize(kMinimumWidth, 480);
    // The minimum width wins over the 275 asked for, so the window starts at 290 by 546 until
    // fitButtonsToTexts() widens it for longer captions.
    resize(275, 546);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("spSkinPageControl"));
    layout->addWidget(m_tabs, 1);

    // The files tab: the list over its buttons.
    auto* filesPage = new QWidget(m_tabs);
    filesPage->setObjectName(QStringLiteral("spSkinTabSheetFiles"));
    auto* filesLayout = new QVBoxLayout(filesPage);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(0);
    auto* view = new PlaylistView(filesPage);
    m_list = view;
    m_list->setObjectName(QStringLiteral("spSkinListViewFiles"));
    m_list->setModel(&m_controller.model());
    // setModel() gives the view a selection model of its own, which the view does not delete when
    // another replaces it, hence the pointer kept for deletion. The model has to be set first: a
    // view accepts only a selection model that works on its own model.
    QItemSelectionModel* ownSelection = m_list->selectionModel();
    m_list->setSelectionModel(&m_controller.selection());
    delete ownSelection;
    view->dragEnded = [this](const QPoint& pos) { finishListDrag(pos); };
    view->externalDrop = [this](const QMimeData& mime) { dropMime(mime); };
    // The filter sees the Delete key before the list does; see eventFilter().
    m_list->installEventFilter(this);
    filesLayout->addWidget(m_list, 1);
    m_listMenu = new QMenu(this);
    m_listMenu->setObjectName(QStringLiteral("PlaylistFilesMenu"));
    // The menu entries are made without text: listMenu() finds them by object name and sets text
    // and state each time the menu is about to open.
    QAction* saveAsMp4 = m_listMenu->addAction(QString());
    saveAsMp4->setObjectName(QStringLiteral("MenuItemSaveAsMp4"));
    connect(saveAsMp4, &QAction::triggered, this, &FormPlaylist::SaveAsMp4Click);
    QAction* join = m_listMenu->addAction(QString());
    join->setObjectName(QStringLiteral("MenuItemJoinFiles"));
    connect(join, &QAction::triggered, this, &FormPlaylist::JoinFilesClick);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view the requested position is in viewport coordinates, so it is mapped
    // through the viewport and not through the list, whose header would shift it.
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { listMenu()->popup(m_list->viewport()->mapToGlobal(pos)); });

    m_filesPanel = new QWidget(filesPage);
    m_filesPanel->setObjectName(QStringLiteral("spSkinPanelFilesBottom"));
    m_filesPanel->setFixedHeight(kFilesPanelHeight);
    m_filesPanel->installEventFilter(this);
    filesLayout->addWidget(m_filesPanel);
    m_addDirectory = makeButton("spSkinButtonAddDirectory", m_filesPanel);
    m_remove = makeButton("spSkinButtonRemove", m_filesPanel);
    m_play = makeButton("spSkinButtonPlay", m_filesPanel);
    m_addFile = makeButton("spSkinButtonAddFile", m_filesPanel);
    m_clear = makeButton("spSkinButtonClear", m_filesPanel);
    m_tabs->addTab(filesPage, QString());

    // The options tab.
    auto* optionsPage = new QWidget(m_tabs);
    optionsPage->setObjectName(QStringLiteral("spSkinTabSheetOptions"));
    auto* optionsLayout = new QVBoxLayout(optionsPage);
    // The loop fills the member pointers through their addresses; the order here is the order of
    // the boxes on the page. Their object names must be set before ApplyLanguage() runs, since the
    // captions are found by them.
    for (QCheckBox** box :
         {&m_shuffle, &m_repeat, &m_autoPlay, &m_startFullScreen, &m_rememberPosition, &m_rememberAudio}) {
        *box = new QCheckBox(optionsPage);
        optionsLayout->addWidget(*box);
        m_optionBoxes.append(*box);
    }
    m_shuffle->setObjectName(QStringLiteral("spSkinCheckRadioBoxShuffle"));
    m_repeat->setObjectName(QStringLiteral("spSkinCheckRadioBoxRepeat"));
    m_autoPlay->setObjectName(QStringLiteral("spSkinCheckRadioBoxAutoPlay"));
    m_startFullScreen->setObjectName(QStringLiteral("spSkinCheckRadioBoxStartFullscreen"));
    m_rememberPosition->setObjectName(QStringLiteral("spSkinCheckRadioBoxRememberPlayerPosition"));
    m_rememberAudio->setObjectName(QStringLiteral("spSkinCheckRadioBoxRememberAudio"));
    optionsLayout->addStretch(1);
    m_tabs->addTab(optionsPage, QString());
    m_tabs->setCurrentIndex(0);

    m_bottomPanel = new QWidget(this);
    m_bottomPanel->setObjectName(QStringLiteral("spSkinPanelBottom"));
    m_bottomPanel->setFixedHeight(kBottomPanelHeight);
    m_bottomPanel->installEventFilter(this);
    layout->addWidget(m_bottomPanel);
    m_open = makeButton("spSkinButtonOpen", m_bottomPanel);
    m_save = makeButton("spSkinButtonSave", m_bottomPanel);

    m_buttons = {m_addDirectory, m_remove, m_play, m_addFile, m_clear, m_open, m_save};
    connect(m_addFile, &QPushButton::clicked, this, &FormPlaylist::AddFileClick);
    connect(m_addDirectory, &QPushButton::clicked, this, &FormPlaylist::AddDirectoryClick);
    connect(m_remove, &QPushButton::clicked, this, &FormPlaylist::RemoveClick);
    connect(m_clear, &QPushButton::clicked, this, &FormPlaylist::ClearClick);
    connect(m_play, &QPushButton::clicked, this, &FormPlaylist::PlayClick);
    connect(m_open, &QPushButton::clicked, this, &FormPlaylist::OpenClick);
    connect(m_save, &QPushButton::clicked, this, &FormPlaylist::SaveClick);
    connect(m_list, &QAbstractItemView::doubleClicked, this, &FormPlaylist::PlayClick);

    showOptions();
    for (QCheckBox* box : std::as_const(m_optionBoxes))
        connect(box, &QCheckBox::toggled, this, &FormPlaylist::storeOptions);
    connect(&m_controller, &PlaylistController::optionsChanged, this, &FormPlaylist::showOptions);
    connect(&m_controller.model(), &PlaylistModel::namesRefused, this, &FormPlaylist::reportRefusedNames);

    // Runs once the button and box lists are complete, as it walks both. The two layout calls then
    // place the buttons for the panels' present widths; later widths arrive as resize events
    // through eventFilter().
    ApplyLanguage();
    layoutFilesPanel();
    layoutBottomPanel();
}

FormPlaylist::~FormPlaylist()
{
    // The list shows the controller's model: it goes first.
    delete m_list;
    m_list = nullptr;
}

QString FormPlaylist::text(const char* section, const char* ident) const
{
    return m_data.GetLanguageString(section, ident);
}

QStringList FormPlaylist::selectedLocalFlvFiles() const
{
    QStringList files;
    for (int row : m_controller.selectedRows()) {
        const QString path = m_controller.model().entry(row).path;
        // isFile() drops web addresses, folders and files no longer there. Only the last suffix
        // counts, in any case: "clip.FLV" is taken, "clip.flv.part" is not.
        const QFileInfo info(localSource(path));
        if (info.isFile() && info.suffix().compare(QLatin1String("flv"), Qt::CaseInsensitive) == 0)
            files.append(info.absoluteFilePath());
    }
    return files;
}

// Captions are set on each opening, so ApplyLanguage() need not touch the menu. With one FLV and
// one MP4 selected the list has one file: saving is enabled and joining, which needs two, is not.
QMenu* FormPlaylist::listMenu()
{
    QAction* saveAsMp4 = m_listMenu->findChild<QAction*>(QStringLiteral("MenuItemSaveAsMp4"));
    saveAsMp4->setText(text("menus", "SaveAsMp4"));
    const QStringList files = selectedLocalFlvFiles();
    saveAsMp4->setEnabled(!files.isEmpty());
    QAction* join = m_listMenu->findChild<QAction*>(QStringLiteral("MenuItemJoinFiles"));
    join->setText(text("menus", "JoinFiles"));
    join->setEnabled(files.size() >= 2);
    return m_listMenu;
}

void FormPlaylist::JoinFilesClick()
{
    m_controller.finishLoading();
    // The selection is read again rather than taken from when the menu opened, because finishing
    // the load may have replaced the entries. With fewer than two files left, nothing is emitted.
    const QStringList files = selectedLocalFlvFiles();
    if (files.size() >= 2)
        emit joinRequested(files);
}

void FormPlaylist::SaveAsMp4Click()
{
    m_controller.finishLoading();
    const QStringList files = selectedLocalFlvFiles();
    if (!files.isEmpty())
        emit saveAsMp4Requested(files);
}

void FormPlaylist::ApplyLanguage()
{
    setWindowTitle(text("playlist_various", "title"));
    m_controller.model().setColumnTitle(text("playlist_various", "FilesTitle"));
    m_list->setToolTip(text("playlist_hints", "FilesList"));
    m_saveDialogTitle = text("playlist_various", "SaveDialogPlayListTitle");
    const qsizetype buttonPrefix = qstrlen(kButtonPrefix);
    for (QPushButton* button : std::as_const(m_buttons))
        button->setText(m_data.GetLanguageString("playlist_skinbuttons",
                                                 button->objectName().mid(buttonPrefix).toLatin1()));
    m_tabs->setTabText(0, text("playlist_tabsheets", "Files"));
    m_tabs->setTabText(1, text("playlist_tabsheets", "Options"));
    const qsizetype boxPrefix = qstrlen(kCheckBoxPrefix);
    for (QCheckBox* box : std::as_const(m_optionBoxes))
        box->setText(m_data.GetLanguageString("playlist_checkradioboxes",
                                              box->objectName().mid(boxPrefix).toLatin1()));
    // Comes last because the size hints it measures depend on the captions just set.
    fitButtonsToTexts();
}

void FormPlaylist::fitButtonsToTexts()
{
    // The panels share their width equally among their buttons (three a row above the list's
    // foot, two at the window's foot): the window is kept wide enough for the longest text of
    // either, so a longer translation is never cut.
    int widest = 0;
    for (const QPushButton* button : {m_addDirectory, m_remove, m_play, m_addFile, m_clear})
        widest = std::max(widest, button->sizeHint().width());
    int widestBottom = 0;
    for (const QPushButton* button : {m_open, m_save})
        widestBottom = std::max(widestBottom, button->sizeHint().width());
    // The panels ask for that much; the window adds whatever the tabs' frames take around them.
    m_filesPanel->setMinimumWidth(3 * widest + 4);
    // These widths reverse the divisions in the layout functions. With a widest text of 100, three
    // columns need 304, and (304 - 4) / 3 gives 100 again; two columns need 203, and (203 - 3) / 2
    // gives 100.
    m_bottomPanel->setMinimumWidth(2 * widestBottom + 3);
    // Drops the layout's cached sizes, so that minimumSize() below counts the new panel widths.
    layout()->invalidate();
    // Taken before setMinimumWidth(), which widens a window that is too narrow at once. A smaller
    // minimum does not narrow the window, so then there is nothing to shift.
    const int widthBefore = width();
    setMinimumWidth(std::max(kMinimumWidth, layout()->minimumSize().width()));
    // Grown for a longer translation (another language chosen from the menu) while against the
    // screen's right edge, as the window is by default: it grows to the left instead of leaving
    // the screen, by no more than it grew and never past the screen's left edge.
    const QScreen* display = screen();
    if (width() <= widthBefore || !display)
        return;
    const QRect area = display->availableGeometry();
    const QRect frame = frameGeometry();
    // With the screen ending at 1919, the frame at 1949 and a growth of 40, the overhang of 30 is
    // the shift, given room on the left. Had the frame ended at 1979, the shift would stop at 40,
    // leaving the part that was outside before. A frame that fits gives a negative value and no
    // move.
    const int shift =
        std::min({frame.right() - area.right(), width() - widthBefore, frame.left() - area.left()});
    if (shift > 0)
        move(x() - shift, y());
}

bool FormPlaylist::LoadPlaylist(const QString& path, bool apply)
{
    return m_controller.LoadPlaylist(path, apply);
}

WindowBounds FormPlaylist::windowBounds() const
{
    // The area without the window frame, matching setGeometry() in setWindowBounds(); mixing in
    // the frame's position would make the window creep at each save and restore.
    return WindowBounds::fromRect(geometry());
}

void FormPlaylist::setWindowBounds(const WindowBounds& bounds)
{
    setGeometry(bounds.toRect());
}

// --- Buttons -----------------------------------------------------------------------------------

QString FormPlaylist::startFolder(const char* key) const
{
    // The user's films folder is the default handed to the read. Folders pass through the
    // configuration as UTF-8 in both directions, so names outside ASCII survive.
    return QString::fromUtf8(m_data.configuration().readString(
        playersettings::Playlist, key, existingStandardFolder(QStandardPaths::MoviesLocation).toUtf8()));
}

void FormPlaylist::storeFolder(const char* key, const QString& folder)
{
    m_data.configuration().writeString(playersettings::Playlist, key, folder.toUtf8());
}

// Each command first completes a playlist file still loading in the background, so that it acts on
// the loaded list, as it would had the load ended before the user acted.
void FormPlaylist::AddFileClick()
{
    m_controller.finishLoading();
    const QStringList chosen =
        m_data.interaction().chooseOpenFiles(text("playlist_various", "OpenDialogTitle"),
                                             startFolder(kOpenFilesFolderKey), mediaFileDialogFilters());
    // An empty choice means the dialog was cancelled: neither the list nor the remembered folder
    // changes.
    if (chosen.isEmpty())
        return;
    const QFileInfo first(chosen.first());
    if (first.exists())
        storeFolder(kOpenFilesFolderKey, first.absolutePath());
    m_controller.model().addFiles(chosen);
}

void FormPlaylist::AddDirectoryClick()
{
    m_controller.finishLoading();
    const QString folder = m_data.interaction().chooseFolder(
        text("playlist_various", "SelectDirectoryDialogTitle"), startFolder(kDirectoryKey));
    if (folder.isEmpty())
        return;
    storeFolder(kDirectoryKey, folder);
    m_controller.model().AddDirectory(folder);
}

void FormPlaylist::reportRefusedNames(const QStringList& paths)
{
    // One box for a whole addition (a folder may hold many such names), naming the first few.
    constexpr qsizetype Shown = 10;
    QString names;
    for (qsizetype i = 0; i < std::min(paths.size(), Shown); ++i) {
        // Quoted, with the line breaks spelled out, so that the offending characters can be seen.
        QString shown = paths[i];
        shown.replace(QLatin1Char('\r'), QLatin1String("\\r"))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"));
        names += QStringLiteral("\r\n\"") + shown + QLatin1Char('"');
    }
    // Twelve refused names give ten quoted lines followed by the dots; exactly ten give no dots.
    if (paths.size() > Shown)
        names += QStringLiteral("\r\n...");
    const QString message = m_data.GetLanguageString("playlist_messages", "NameCannotBeKept");
    m_data.messageBox(message + names, Interaction::MessageKind::Error);
}

void FormPlaylist::RemoveClick()
{
    m_controller.finishLoading();
    m_controller.removeSelected();
}

void FormPlaylist::ClearClick()
{
    m_controller.finishLoading();
    if (m_data.messageBox(text("playlist_messages", "Clear"), Interaction::MessageKind::Confirmation,
                          Interaction::Buttons::YesNo))
        m_controller.model().clear();
}

void FormPlaylist::PlayClick()
{
    m_controller.finishLoading();
    // A double click arrives here too, and its index is not used: the click has already selected
    // the row. With several rows selected the first in list order plays; -1 means none is.
    const int selected = m_controller.selectedIndex();
    if (selected >= 0)
        m_controller.PlayItem(selected);
}

void FormPlaylist::OpenClick()
{
    m_controller.finishLoading();
    const QString chosen =
        m_data.interaction().chooseOpenFile(text("playlist_various", "OpenDialogPlayListTitle"),
                                            startFolder(kOpenPlaylistFolderKey), {playlistFilter()});
    if (chosen.isEmpty())
        return;
    // The folder is kept before loading, so it is remembered even when the file cannot be read.
    storeFolder(kOpenPlaylistFolderKey, QFileInfo(chosen).absolutePath());
    LoadPlaylist(chosen, true);
}

void FormPlaylist::SaveClick()
{
    m_controller.finishLoading();
    int filterIndex = 1;
    QString chosen = m_data.interaction().chooseSaveFile(
        m_saveDialogTitle, startFolder(kSavePlaylistFolderKey), QString(), {playlistFilter()}, filterIndex);
    if (chosen.isEmpty())
        return;
    // Only the name itself is searched for a dot, so one in a folder's name does not count.
    // "mylist" becomes "mylist.TVPL", while "mylist.txt" stays as typed.
    if (!PlaylistModel::fileNamePart(chosen).contains(QLatin1Char('.')))
        chosen += QStringLiteral(".TVPL");
    storeFolder(kSavePlaylistFolderKey, QFileInfo(chosen).absolutePath());
    const QString error = m_controller.SavePlaylist(chosen);
    if (!error.isEmpty()) {
        // Both values go into one arg() call, which fills the places in a single pass: a path that
        // itself contains "%2" is not filled in again.
        m_data.messageBox(m_data.GetLanguageString("playlist_messages", "CannotWrite").arg(chosen, error),
                          Interaction::MessageKind::Error);
    }
}

// --- Drag and drop -----------------------------------------------------------------------------

void FormPlaylist::finishListDrag(const QPoint& viewportPos)
{
    m_controller.finishLoading();
    const QList<int> rows = m_controller.selectedRows();
    if (rows.isEmpty())
        return;
    // -1 asks the model to put the rows at the end. It stays so for a pointer outside the viewport
    // or on the empty space below the last entry.
    int target = -1;
    if (m_list->viewport()->rect().contains(viewportPos)) {
        const QModelIndex under = m_list->indexAt(viewportPos);
        if (under.isValid())
            target = under.row();
    }
    m_controller.model().moveRows(rows, target);
    // The selection is cleared only after the move, since the rows to move were read from it.
    m_controller.selection().clearSelection();
}

void FormPlaylist::dropMime(const QMimeData& mime)
{
    m_controller.finishLoading();
    PlaylistModel& model = m_controller.model();
    QStringList localFiles;
    if (mime.hasUrls()) {
        // Only local addresses are gathered. When there is at least one, web addresses in the same
        // drop are passed over and the function ends in the block below.
        for (const QUrl& url : mime.urls()) {
            if (url.isLocalFile())
                localFiles.append(url.toLocalFile());
        }
    }
    if (!localFiles.isEmpty()) {
        // Files in a row go in as one addition; a folder's files go in at its place.
        QStringList files;
        // For a.flv, a folder and b.flv, the first file is added, then the folder, then the second
        // file, which keeps the order of the drop. Flushing the gathered files before each folder
        // is what does this; paths that are neither file nor folder are skipped.
        for (const QString& path : std::as_const(localFiles)) {
            const QFileInfo info(path);
            if (info.isFile()) {
                files.append(path);
            } else if (info.isDir()) {
                model.addFiles(files);
                files.clear();
                model.AddDirectory(path);
            }
        }
        model.addFiles(files);
        return;
    }
    const QString dropped = mime.hasText() ? mime.text() : QString();
    if (!dropped.isEmpty()) {
        if (QFileInfo::exists(dropped) || IsURL(dropped))
            model.AddDroppedPath(dropped);
        return;
    }
    // Reached only when the drop has no text and no local file; just the first address is added.
    if (mime.hasUrls() && !mime.urls().isEmpty()) {
        const QString address = mime.urls().first().toString();
        if (!address.isEmpty())
            model.AddDroppedPath(address);
    }
}

void FormPlaylist::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void FormPlaylist::dragMoveEvent(QDragMoveEvent* event)
{
    // A drag of the list's own rows has neither addresses nor text, so the window around the list
    // ignores it. Letting go there still ends in finishListDrag(), which the list calls itself.
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FormPlaylist::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    dropMime(*event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// --- Layout and events -------------------------------------------------------------------------

bool FormPlaylist::eventFilter(QObject* watched, QEvent* event)
{
    // The panels have no layout manager, so their buttons are placed again at each resize. The
    // event is still passed on afterwards.
    if (event->type() == QEvent::Resize) {
        if (watched == m_filesPanel)
            layoutFilesPanel();
        else if (watched == m_bottomPanel)
            layoutBottomPanel();
    } else if (watched == m_list && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RemoveClick();
        // Returning true keeps the Delete key from the list, as it has been dealt with.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FormPlaylist::layoutFilesPanel()
{
    // Three equal columns with one pixel at each side and between them. A width of 290 gives
    // columns of 95 starting at 1, 97 and 193; the pixels lost in the division stay at the right
    // edge. A change here needs the matching one in fitButtonsToTexts().
    const int w = (m_filesPanel->width() - 4) / 3;
    const int bottomTop = 1 + kButtonHeight + 2;
    m_addDirectory->setGeometry(1, 1, w, kButtonHeight);
    m_remove->setGeometry(w + 2, 1, w, kButtonHeight);
    m_play->setGeometry(2 * w + 3, 1, w, kButtonHeight);
    m_addFile->setGeometry(1, bottomTop, w, kButtonHeight);
    m_clear->setGeometry(w + 2, bottomTop, w, kButtonHeight);
}

void FormPlaylist::layoutBottomPanel()
{
    // Two columns and three single pixels: a width of 290 gives buttons of 143 at 1 and 145.
    const int w = (m_bottomPanel->width() - 3) / 2;
    m_open->setGeometry(1, 2, w, kButtonHeight);
    m_save->setGeometry(w + 2, 2, w, kButtonHeight);
}

// --- Options -----------------------------------------------------------------------------------

void FormPlaylist::showOptions()
{
    const PlaylistOptions& options = m_controller.options();
    const std::pair<QCheckBox*, bool> states[] = {
        {m_shuffle, options.shuffle},
        {m_repeat, options.repeat},
        {m_autoPlay, options.autoPlay},
        {m_startFullScreen, options.startFullScreen},
        {m_rememberPosition, options.rememberPlayerPosition},
        {m_rememberAudio, options.rememberAudio},
    };
    for (const auto& [box, on] : states) {
        // Without the blocker, the first box to change would run storeOptions(), which reads all
        // six boxes while the later ones still show old values, and so would overwrite the
        // controller's new options with a mixture.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
}

void FormPlaylist::storeOptions()
{
    if (m_controller.isLoading()) {
        // The click was meant for the options the file brings: once they are shown, the box turns
        // from the state the file gives it.
        auto* clicked = qobject_cast<QCheckBox*>(sender());
        // Suppose a box was off, the user turns it on, and the file also says on. Finishing the
        // load shows it on, and the flip below leaves it off, the opposite of the file's state.
        // The flip is silent, as a second toggled signal would store the options again.
        m_controller.finishLoading();
        if (clicked) {
            const QSignalBlocker quiet(clicked);
            clicked->setChecked(!clicked->isChecked());
        }
    }
    // The whole set is rebuilt from the boxes, whichever was clicked. An option added to the page
    // therefore needs a line both here and in showOptions().
    PlaylistOptions options;
    options.shuffle = m_shuffle->isChecked();
    options.repeat = m_repeat->isChecked();
    options.autoPlay = m_autoPlay->isChecked();
    options.startFullScreen = m_startFullScreen->isChecked();
    options.rememberPlayerPosition = m_rememberPosition->isChecked();
    options.rememberAudio = m_rememberAudio->isChecked();
    m_controller.setOptions(options);
}

} // namespace tavimo
