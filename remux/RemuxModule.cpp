// tavimo-remux.so: the remuxer and libavformat behind it, loaded by remuxModule() the first time the
// player needs it (see RemuxAccess.h).
#include "RemuxAccess.h"

extern "C" __attribute__((visibility("default"))) const tavimo::RemuxModule* tavimo_remux_module()
{
    static const tavimo::RemuxModule module{&tavimo::remuxFlv, &tavimo::flvVideoDecodable,
                                            &tavimo::flvAudioDecodable, &tavimo::openFlvStreamMux};
    return &module;
}
