// The main window's side of the playlist: the window on demand, its commands, the last playlist
// kept between runs, and what a playlist file may change in the player.

#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "FormPlaylist.h"
#include "PlaybackSession.h"
#include "PlaylistHost.h"
#include "ScreenPlacement.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>

namespace tavimo {

namespace {

constexpr char LastPlaylistFile[] = "last_playlist.TVPL";

} // namespace

// The player as a playlist file sees it; every change goes through the window's own commands.
class FormMaster::PlaylistBridge final : public PlaylistHost
{
public:
    explicit PlaylistBridge(FormMaster& form) : m_form(form) {}

    void openMedia(const QString& path, bool fromPlaylist) override { m_form.OpenMedia(path, fromPlaylist); }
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
    int volume() const override { return m_form.session().volume(); }
    void setVolume(int volume) override { m_form.m_volumeSlider->setValue(volume); }
    bool soundOn() const override { return !m_form.session().muted(); }
    void toggleMute() override { m_form.m_act.ActionMuteONMuteOFF->trigger(); }
    bool inFullScreen() const override { return m_form.m_inFullScreen; }
    void toggleFullScreen() override { m_form.m_act.ActionFullScreen->trigger(); }

private:
    FormMaster& m_form;
};

// What comes after a medium from the playlist: the playlist window's next entry.
class FormMaster::SessionNavigator final : public PlaybackNavigator
{
public:
    explicit SessionNavigator(FormMaster& form) : m_form(form) {}

    bool available() const override { return m_form.MyTFormPlaylist != nullptr; }
    void playNext() override
    {
        if (m_form.MyTFormPlaylist)
            m_form.MyTFormPlaylist->controller().PlayNext(false);
    }

private:
    FormMaster& m_form;
};

void FormMaster::connectPlaylist()
{
    m_navigator = std::make_unique<SessionNavigator>(*this);
    m_session->setNavigator(m_navigator.get());
    connect(m_act.ActionPlaylist, &QAction::triggered, this, [this] {
        if (MyTFormPlaylist)
            MyTFormPlaylist->setVisible(MyTFormPlaylist->isHidden());
        else
            ShowPlaylistWindow(true);
    });
    connect(m_act.ActionNextTrack, &QAction::triggered, this, [this] {
        if (MyTFormPlaylist)
            MyTFormPlaylist->controller().PlayNext(true);
    });
    connect(m_act.ActionPreviousTrack, &QAction::triggered, this, [this] {
        if (MyTFormPlaylist)
            MyTFormPlaylist->controller().PlayPrevious();
    });
}

void FormMaster::ShowPlaylistWindow(bool show)
{
    if (!MyTFormPlaylist) {
        if (!m_playlistBridge)
            m_playlistBridge = new PlaylistBridge(*this);
        MyTFormPlaylist = new FormPlaylist(m_data, *m_playlistBridge, this);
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
    if (m_session)
        m_session->setNavigator(nullptr);
    // The window first: it plays through the bridge.
    delete MyTFormPlaylist;
    delete m_playlistBridge;
    m_playlistBridge = nullptr;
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
        MyTFormPlaylist->controller().SavePlaylist(m_data.AppDir() + QLatin1String(LastPlaylistFile));
}

void FormMaster::loadPlaylistFile(const QString& path)
{
    if (!MyTFormPlaylist)
        ShowPlaylistWindow(true);
    MyTFormPlaylist->LoadPlaylist(path, true);
}

} // namespace tavimo
