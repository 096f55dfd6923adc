// Full screen, always on top, the video area's colour and the application-wide mouse handling.

#include "DataModuleMaster.h"
#include "FlashPlayerControl.h"
#include "FormMaster.h"
#include "HintSwitch.h"
#include "ImageButton.h"
#include "MediaPlayerControl.h"
#include "Skins.h"
#include "VideoPlacement.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

namespace tavimo {

namespace {

// Hands every event of the application to the main window's handler first and lets it through.
class ApplicationEvents final : public QObject
{
public:
    explicit ApplicationEvents(FormMaster* form) : QObject(form), m_form(form)
    {
        qApp->installEventFilter(this);
    }
    ~ApplicationEvents() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            // A mouse event reaches its top-level window first, then the widgets (and their
            // parents, when ignored); only the window's copy is the message itself.
            if (watched->isWindowType())
                m_form->ApplicationEventsMessage(watched, event);
            break;
        default:
            break;
        }
        return false;
    }

private:
    FormMaster* m_form;
};

bool isPanel(const QWidget* w)
{
    return w->objectName().startsWith(QLatin1String("spSkinPanel"));
}

} // namespace

void FormMaster::buildWindowModes()
{
    DragByVideo = true;
    m_panelBottomRight->installEventFilter(this);
    m_applicationEvents = new ApplicationEvents(this);
    connect(m_timer.TimerHidePanelBottom, &QTimer::timeout, this, &FormMaster::TimerHidePanelBottomTimer);
    connect(m_act.ActionFullScreen, &QAction::triggered, this, &FormMaster::ActionFullScreenExecute);
    connect(m_act.ActionFullScreenAltEnter, &QAction::triggered, this,
            [this] { m_act.ActionFullScreen->trigger(); });
    connect(m_act.ActionFullScreenExit, &QAction::triggered, this, [this] {
        if (m_inFullScreen)
            m_act.ActionFullScreen->trigger();
    });
    connect(m_act.ActionAlwaysOnTopONOFF, &QAction::triggered, this,
            &FormMaster::ActionAlwaysOnTopONOFFExecute);
}

// --- Full screen ---------------------------------------------------------------------------------

void FormMaster::ActionFullScreenExecute()
{
    if (m_inFullScreen)
        leaveFullScreen();
    else
        enterFullScreen();
}

void FormMaster::enterFullScreen()
{
    const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect screenArea = display ? display->geometry() : QRect(0, 0, 1024, 768);
    // The restored bounds of a maximised window, not the maximised ones.
    QRect bounds = isMaximized() ? normalGeometry() : geometry();
    if (isMaximized())
        showNormal();
    if (bounds.width() >= screenArea.width() || bounds.height() >= screenArea.height()) {
        bounds.setWidth(bounds.width() - 1);
        bounds.setHeight(bounds.height() - 1);
    }
    NormalBounds = WindowBounds::fromRect(bounds);

    SetVideoBackground(Qt::black);
    m_btn.FullScreen->setToolTip(text("buttons", "ToggleFullScreen"));
    m_flashControl->setToolTip(text("hints", "ToggleFullScreen"));

    // The window manager's full-screen state on the same native window: the video surfaces keep
    // their contexts. (Setting a geometry now would clear that state again.) Without a window
    // manager that knows the state, the window is given the screen's area itself a moment later.
    showFullScreen();
    QTimer::singleShot(1000, this, [this] {
        const QScreen* display = screen();
        if (m_inFullScreen && display && geometry() != display->geometry())
            setGeometry(display->geometry());
    });
    m_hintSwitch->setActive(false);

    // The control panel leaves the layout and lies over the bottom of the video from now on.
    static_cast<QBoxLayout*>(centralWidget()->layout())->removeWidget(m_panelBottom);
    m_inFullScreen = true;
    placeFloatingPanel();
    m_panelBottom->raise();

    FullScreenSince = m_context.now();

    m_btn.Exit->show();
    placeExitButton();

    TimerHidePanelBottomTimer();
    setTopmost(true);
}

void FormMaster::leaveFullScreen()
{
    m_timer.TimerHidePanelBottom->stop();
    SetVideoBackground(skinButtonFace());
    m_btn.Exit->hide();
    m_btn.FullScreen->setToolTip(text("buttons", "FullScreen"));
    m_flashControl->setToolTip(text("hints", "FullScreen"));

    showNormal();
    setTopmost(m_settings.alwaysOnTopYesVisible);
    setGeometry(NormalBounds.toRect());

    auto* column = static_cast<QBoxLayout*>(centralWidget()->layout());
    column->addWidget(m_panelBottom);
    m_panelBottom->show();
    UpdateLayout();
    m_inFullScreen = false;
    m_timer.TimerHidePanelBottom->stop();
    ApplyShowHints();
}

void FormMaster::placeFloatingPanel()
{
    // Across the bottom of the screen, over the video.
    const QWidget* client = centralWidget();
    m_panelBottom->setGeometry(0, client->height() - m_panelBottom->height(), client->width(),
                               m_panelBottom->height());
}

void FormMaster::placeExitButton()
{
    // Centred in height, 10 pixels from the right edge; again whenever the panel changes size.
    ImageButton* exitButton = m_btn.Exit;
    exitButton->move(m_panelBottomRight->width() - exitButton->width() - 10,
                     (m_panelBottomRight->height() - exitButton->height()) / 2);
    exitButton->raise();
}

void FormMaster::TimerHidePanelBottomTimer()
{
    m_timer.TimerHidePanelBottom->stop();
    if (!m_cursorHidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        m_cursorHidden = true;
    }
    m_panelBottom->hide();
}

void FormMaster::showCursor()
{
    if (!m_cursorHidden)
        return;
    m_cursorHidden = false;
    QGuiApplication::restoreOverrideCursor();
}

// --- Always on top -------------------------------------------------------------------------------

void FormMaster::setTopmost(bool topmost)
{
    // On the existing native window: changing the widget's flags would create a new one, and the
    // video surfaces would lose their pictures.
    winId();
    if (QWindow* window = windowHandle()) {
        if (window->flags().testFlag(Qt::WindowStaysOnTopHint) != topmost)
            window->setFlag(Qt::WindowStaysOnTopHint, topmost);
    }
    if (isVisible())
        activateWindow();
}

void FormMaster::ActionAlwaysOnTopONOFFExecute()
{
    const bool turnOn = !m_settings.alwaysOnTopYesVisible;
    m_settings.alwaysOnTopYesVisible = turnOn;
    setTopmost(turnOn);
    m_btn.AlwaysOnTopYES->setVisible(turnOn);
    m_btn.AlwaysOnTopNO->setVisible(!turnOn);
    setToggleCheck("MenuItemAlwaysOnTop", turnOn);
}

// --- Colours -------------------------------------------------------------------------------------

void FormMaster::SetVideoBackground(const QColor& colour)
{
    const QRgb rgb = colour.rgb();
    const quint32 toolkit = quint32(qRed(rgb)) | quint32(qGreen(rgb)) << 8 | quint32(qBlue(rgb)) << 16;
    m_flashControl->setBackgroundColor(QColor(QLatin1Char('#') + ColorToFlashHex(toolkit)));
    QPalette p = m_panelPlayer->palette();
    p.setColor(QPalette::Window, colour);
    m_panelPlayer->setPalette(p);
    m_mediaPlayer->setBackgroundColor(colour);
}

QColor FormMaster::skinButtonFace() const
{
    return tavimo::skinButtonFace(m_data.currentSkin());
}

void FormMaster::applySkinChange(int index)
{
    applySkin(index);
    layoutSeekRow();
    // The video area follows the skin, except in full screen, where it stays black until left.
    // (A new skin resets the widgets' colours, so both cases are set again.)
    SetVideoBackground(m_inFullScreen ? QColor(Qt::black) : skinButtonFace());
    m_flashControl->update();
}

bool FormMaster::ClipboardHasContent() const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return false;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                return true;
        }
    }
    return !data->text().isEmpty();
}

// --- The mouse -----------------------------------------------------------------------------------

QWidget* FormMaster::ControlUnderCursor(QPoint globalPos) const
{
    QWidget* w = QApplication::widgetAt(globalPos);
    if (!w)
        return nullptr;
    // The inner surfaces of a video control stand for the control.
    for (QWidget* up = w; up; up = up->parentWidget()) {
        if (up == m_flashControl || up == m_mediaPlayer)
            return up;
        if (up->isWindow())
            break;
    }
    return w;
}

bool FormMaster::inSet(const QWidget* control, ControlSet set) const
{
    if (!control)
        return false;
    if (control == m_flashControl || isPanel(control))
        return true;
    if (control == m_mediaPlayer)
        return set != ControlSet::DoubleClick;
    if (set != ControlSet::Wheel)
        return false;
    if (qobject_cast<const ImageButton*>(control) || control == m_seekBar || control == m_volumeSlider)
        return true;
    if (qobject_cast<const QLabel*>(control) && control->objectName().startsWith(QLatin1String("spSkin")))
        return true;
    // Any window of the program itself: the main window, the playlist window, the dialogs.
    return control->isWindow() && (control->objectName().startsWith(QLatin1String("Form")) ||
                                   control->inherits("QDialog") || control->inherits("QMainWindow"));
}

void FormMaster::ApplicationEventsMessage(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (m_inFullScreen) {
            if (FullScreenSince.msecsTo(m_context.now()) < 2000)
                return;
            const QPoint pos = mapFromGlobal(global);
            if (pos == LastMousePos)
                return;
            LastMousePos = pos;
            showCursor();
            if (m_panelBottom->isHidden())
                m_panelBottom->show();
            QTimer* hide = m_timer.TimerHidePanelBottom;
            if (ControlUnderCursor(global)) {
                // Switching on a running timer keeps its count.
                if (!hide->isActive())
                    hide->start();
            } else {
                hide->stop();
            }
            return;
        }
        showCursor();
        if (DragByVideo && Dragging && DragTarget) {
            // The point grabbed stays under the cursor.
            const QPoint p = DragTarget->mapFromGlobal(global);
            DragTarget->move(DragTarget->x() + p.x() - DragOrigin.x(),
                             DragTarget->y() + p.y() - DragOrigin.y());
        }
        return;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        if (mouse->button() == Qt::LeftButton) {
            showCursor();
            if (m_panelBottom->isHidden())
                m_panelBottom->show();
            if (DragByVideo && inSet(ControlUnderCursor(global), ControlSet::VideoOrPanel)) {
                DragTarget = this;
                if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
                    // The compositor moves windows itself.
                    if (QWindow* window = windowHandle(); window && !m_inFullScreen)
                        window->startSystemMove();
                    return;
                }
                DragOrigin = mapFromGlobal(global);
                Dragging = true;
            }
        } else if (mouse->button() == Qt::RightButton) {
            showCursor();
        } else if (mouse->button() == Qt::MiddleButton) {
            showCursor();
            // The media view plays or pauses on the button's release itself.
            const QWidget* control = ControlUnderCursor(global);
            if (control != m_mediaPlayer && inSet(control, ControlSet::VideoOrPanel))
                m_act.ActionPlayPause->trigger();
        }
        return;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && DragByVideo)
            Dragging = false;
        return;
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            inSet(ControlUnderCursor(mouse->globalPosition().toPoint()), ControlSet::DoubleClick))
            m_act.ActionFullScreen->trigger();
        return;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!inSet(ControlUnderCursor(wheel->globalPosition().toPoint()), ControlSet::Wheel))
            return;
        const int distance = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        if (distance > 0)
            m_act.ActionIncreaseZoom->trigger();
        else
            m_act.ActionDecreaseZoom->trigger();
        return;
    }
    default:
        return;
    }
}

} // namespace tavimo
