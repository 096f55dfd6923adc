#pragma once

namespace tavimo {

// Loads libmpv now, if it is not loaded yet (see MpvLibrary.cpp: the program loads it on first use,
// not at start). False when it cannot be loaded; libmpv's functions then fail as if it refused to
// start. Any thread.
bool loadMpvLibrary();

} // namespace tavimo
