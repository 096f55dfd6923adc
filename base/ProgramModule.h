#pragma once

#include <QString>

namespace tavimo {

// Loads one of the program's own modules (tavimo-web.so, tavimo-remux.so) by its file name, by full
// path only, never through the library search path: installed, from the program's folder under the
// library folder; a program of the build tree (the player, its tests and benchmarks) takes the
// tree's own. The handle is never closed. nullptr when it cannot be loaded, with `failure` saying
// why. Any thread.
void* loadProgramModule(const char* fileName, QString& failure);

} // namespace tavimo
