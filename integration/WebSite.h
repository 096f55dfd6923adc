#pragma once

#include <QString>

namespace tavimo {

// The base address of the product's web site, ending in "/"; fixed when the program is built (CMake
// cache variable TAVIMO_WEBSITE).
QString productWebSite();

// The address of `page` (e.g. "make-translation.htm") on the product's web site.
QString productPage(const QString& page);

} // namespace tavimo
