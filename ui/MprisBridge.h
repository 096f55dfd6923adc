#pragma once

namespace tavimo {

class FormMaster;

// Puts `form` under desktop media control (MPRIS 2 on the session bus) for the window's lifetime;
// without a session bus nothing happens and nothing is shown. Call once, after its creation.
void attachMpris(FormMaster& form);

} // namespace tavimo
