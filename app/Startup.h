#pragma once

#include <functional>

namespace tavimo {

class FormMaster;

// Runs the player: the runtime check, the application object, the data module, the main window,
// the event loop, and the data module's end. `afterShow` (optional) is called once the main
// window has been shown, before the event loop runs. Returns the program's exit code.
int runTavimo(int argc, char* argv[], const std::function<void(FormMaster&)>& afterShow = {});

} // namespace tavimo
