#pragma once

#include <QByteArray>

namespace tavimo {

// The password of the configuration file, fixed when the program is built (CMake cache variable
// TAVIMO_CONFIG_PASSWORD). Never print or log it.
QByteArray ConfigPassword();

} // namespace tavimo
