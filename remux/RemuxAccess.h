#pragma once

#include "FlvRemux.h"
#include "FlvStreamMux.h"

namespace tavimo {

// The remuxer as the player reaches it. libavformat and libavcodec bring a hundred libraries with
// them; linked into the player they would load at every start, so the remuxer lives in the module
// tavimo-remux.so, loaded the first time a file needs it (by then libmpv has usually loaded the
// same libraries). The functions are those of FlvRemux.h and FlvStreamMux.h.
struct RemuxModule
{
    FlvRemuxResult (*remux)(const QString& inPath, const QString& outPath, const FlvRemuxOptions& options);
    bool (*videoDecodable)(quint32 codec);
    bool (*audioDecodable)(quint32 codec);
    // The streaming transmux of FlvStreamMux.h.
    std::unique_ptr<FlvByteStream> (*openStreamMux)(std::unique_ptr<FlvTagSource> source,
                                                    const FlvStreamMuxOptions& options);
};

inline constexpr char RemuxModuleName[] = "tavimo-remux.so";
inline constexpr char RemuxModuleEntry[] = "tavimo_remux_module";
using RemuxModuleEntryFunction = const RemuxModule* (*)();

// The module's functions, loaded on the first call; nullptr when it cannot be loaded. Any thread.
const RemuxModule* remuxModule();
// Why remuxModule() is null; empty when it is not.
QString remuxModuleUnavailableReason();

} // namespace tavimo
