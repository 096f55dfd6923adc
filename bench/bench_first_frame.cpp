// Starts the player on FILE and prints the wall-clock time (nanoseconds since the epoch) at which
// the first video frame was shown, then quits. bench/playback.sh turns it into a figure; with
// TAVIMO_STARTUP_TRACE set, the marks along the way land in that file, "first frame" last.
#include "FlashPlayerControl.h"
#include "FormMaster.h"
#include "MediaPlayerControl.h"
#include "PlaybackSession.h"
#include "Startup.h"
#include "StartupTrace.h"
#include "VideoView.h"

#include <cstdio>
#include <ctime>
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <memory>

int main(int argc, char* argv[])
{
    return tavimo::runTavimo(argc, argv, [](tavimo::FormMaster& form) {
        QObject::connect(
            &form.session(), &tavimo::PlaybackSession::durationChanged, &form,
            [] { tavimo::startupMark("medium opened"); }, Qt::SingleShotConnection);
        auto* poll = new QTimer(&form);
        auto exposed = std::make_shared<bool>(false);
        QObject::connect(poll, &QTimer::timeout, &form, [&form, poll, exposed] {
            // The window manager maps the window in its own time; nothing is drawn before.
            if (!*exposed && form.windowHandle() && form.windowHandle()->isExposed()) {
                *exposed = true;
                tavimo::startupMark("window exposed");
            }
            const tavimo::VideoView* view =
                form.flashActive() ? form.flashControl()->view() : form.mediaPlayer()->view();
            if (!view || view->lastFrame().isNull())
                return;
            poll->stop();
            tavimo::startupMark("first frame");
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(2);
    });
}
