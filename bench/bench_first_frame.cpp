// Starts the player on FILE and prints the wall-clock time (nanoseconds since the epoch) at which
// the first video frame was shown, then quits. bench/playback.sh turns it into a figure.
#include "FlashPlayerControl.h"
#include "FormMaster.h"
#include "MediaPlayerControl.h"
#include "Startup.h"
#include "VideoView.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

int main(int argc, char* argv[])
{
    return tavimo::runTavimo(argc, argv, [](tavimo::FormMaster& form) {
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
            const tavimo::VideoView* view =
                form.flashActive() ? form.flashControl()->view() : form.mediaPlayer()->view();
            if (!view || view->lastFrame().isNull())
                return;
            poll->stop();
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(2);
    });
}
