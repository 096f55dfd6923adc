#pragma once

namespace tavimo {

// Lets every libmpv core of this run open the transmux streams of FlvTransmux ("tavimo-flv://…").
// Idempotent; any thread.
void installFlvStreamProtocol();

} // namespace tavimo
