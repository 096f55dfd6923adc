// Plays FILE to its end in the player, as a user would start it, then prints libmpv's counts of
// frames that were not shown on time and quits:
//   frame-drop-count N  decoder-frame-drop-count N  vo-delayed-frame-count N
// bench/playback.sh runs it under /usr/bin/time for CPU and peak memory, beside the mpv command
// line. Not a test: nothing is asserted.
#include "FlvEngine.h"
#include "FormMaster.h"
#include "MediaEngine.h"
#include "MpvPlayer.h"
#include "PlaybackEngine.h"
#include "PlaybackSession.h"
#include "Startup.h"

#include <cstdio>
#include <mpv/client.h>
#include <QCoreApplication>

namespace {

qint64 counter(tavimo::MpvPlayer& player, const char* name)
{
    int64_t value = -1;
    mpv_get_property(player.handle(), name, MPV_FORMAT_INT64, &value);
    return value;
}

} // namespace

int main(int argc, char* argv[])
{
    return tavimo::runTavimo(argc, argv, [](tavimo::FormMaster& form) {
        tavimo::PlaybackSession& session = form.session();
        for (tavimo::MpvPlayer* player : {&session.flvEngine().player(), &session.mediaEngine().player()}) {
            QObject::connect(player, &tavimo::MpvPlayer::propertyChanged, &form,
                             [player](tavimo::MpvProperty property, const QVariant& value) {
                                 if (property != tavimo::MpvProperty::EofReached || !value.toBool())
                                     return;
                                 std::printf("frame-drop-count %lld  decoder-frame-drop-count %lld  "
                                             "vo-delayed-frame-count %lld\n",
                                             counter(*player, "frame-drop-count"),
                                             counter(*player, "decoder-frame-drop-count"),
                                             counter(*player, "vo-delayed-frame-count"));
                                 std::fflush(stdout);
                                 QCoreApplication::exit(0);
                             });
        }
    });
}
