// The main window's side of the playlist: the window on demand, its commands, the last playlist
// kept between runs, and the window's place and mode as a playlist file may change them.

#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "FormPlaylist.h"
#include "PlaybackSession.h"
#include "PlayerCore.h"
#include "ScreenPlacement.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>

namespace tavimo {

namespace {

constexpr char LastPlaylistFile[] = "last_playlist.TVPL";

} // namespace

// The window's place and mode, as a playlist file that remembers them changes them: through the
// window's own commands.
class FormMaster::WindowPlace final : public PlayerWindowHost
{
public:
    explicit WindowPlace(FormMaster& form) : m_form(form) {}

    WindowBounds playerBounds() const override { return WindowBounds::fromRect(m_form.geometry()); }
    // Bounds are the window's own area, as the configuration keeps them.
    void setPlayerTop(int top) override
    {
        m_form.setGeometry(m_form.geometry().translated(0, top - m_form.geometry().top()));
    }
    void setPlayerLeft(int left) override
    {
        m_form.setGeometry(m_form.geometry().translated(left - m_form.geometry().left(), 0));
    }
    void setPlayerHeight(int height) override { m_form.resize(m_form.width(), height); }
    void setPlayerWidth(int width) override { m_form.resize(width, m_form.height()); }
    bool inFullScreen() const override { return m_form.m_inFullScreen; }
    void toggleFullScreen() override { m_form.m_act.ActionFullScreen->trigger(); }

private:
    FormMaster& m_form;
};

void FormMaster::connectPlaylist()
{
    m_windowPlace = new WindowPlace(*this);
    m_core->setWindowHost(m_windowPlace);
    // A playlist file opens in the playlist window, made for it when there is none yet.
    connect(m_core.get(), &PlayerCore::playlistFileOpening, this, [this] {
        if (!MyTFormPlaylist)
            ShowPlaylistWindow(true);
    });
    connect(m_act.ActionPlaylist, &QAction::triggered, this, [this] {
        if (MyTFormPlaylist)
            MyTFormPlaylist->setVisible(MyTFormPlaylist->isHidden());
        else
            ShowPlaylistWindow(true);
    });
    connect(m_act.ActionNextTrack, &QAction::triggered, m_core.get(), &PlayerCore::nextEntry);
    connect(m_act.ActionPreviousTrack, &QAction::triggered, m_core.get(), &PlayerCore::previousEntry);
}

void FormMaster::ShowPlaylistWindow(bool show)
{
    if (!MyTFormPlaylist) {
        MyTFormPlaylist = new FormPlaylist(m_data, m_core->playlist(), this);
        connect(MyTFormPlaylist, &FormPlaylist::saveAsMp4Requested, this, &FormMaster::saveAsMp4);
        connect(MyTFormPlaylist, &FormPlaylist::joinRequested, this, &FormMaster::joinFiles);
    }
    // Placed from the stored keys; by default at the top of the screen against its right edge,
    // with the window manager's frame inside the screen.
    const Configuration& config = m_data.configuration();
    const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screenWidth = display ? display->geometry().width() : 1024;
    const QMargins frame = expectedFrameMargins(*MyTFormPlaylist);
    const WindowBounds own = MyTFormPlaylist->windowBounds();
    const WindowBounds topRight{frame.top(), screenWidth - own.width - frame.right(), own.height, own.width};
    const WindowBounds bounds = LoadPlaylistWindowState(config, topRight).bounds;
    MyTFormPlaylist->setWindowBounds(
        WindowBounds::fromRect(placeOnScreen(*MyTFormPlaylist, bounds.toRect())));
    if (show)
        MyTFormPlaylist->show();
}

void FormMaster::destroyPlaylist()
{
    delete MyTFormPlaylist;
    if (m_core)
        m_core->setWindowHost(nullptr);
    delete m_windowPlace;
    m_windowPlace = nullptr;
}

FormPlaylist* FormMaster::playlistWindow() const
{
    return MyTFormPlaylist;
}

void FormMaster::restorePlaylist()
{
    const PlaylistWindowState stored = LoadPlaylistWindowState(m_data.configuration(), WindowBounds());
    if (stored.exists) {
        ShowPlaylistWindow(stored.visible);
        // An unreadable file leaves an empty playlist; the start goes on.
        MyTFormPlaylist->LoadPlaylist(m_data.AppDir() + QLatin1String(LastPlaylistFile), false);
    } else if (m_data.FirstRun()) {
        ShowPlaylistWindow(true);
    }
}

PlaylistWindowState FormMaster::playlistState() const
{
    PlaylistWindowState state;
    if (MyTFormPlaylist) {
        state.exists = true;
        state.bounds = MyTFormPlaylist->windowBounds();
        state.visible = MyTFormPlaylist->isVisible();
    }
    return state;
}

void FormMaster::saveLastPlaylist()
{
    // A failed write keeps the previous file and never stops the program from closing.
    if (MyTFormPlaylist)
        m_core->playlist().SavePlaylist(m_data.AppDir() + QLatin1String(LastPlaylistFile));
}

} // namespace tavimo
