#pragma once

#include <QString>

namespace tavimo {

// The base address of the product's web site, ending in "/"; fixed when the program is built (CMake
// cache variable TAVIMO_WEBSITE).
QString productWebSite();

// The address of `page` (e.g. "make-translation.htm") on the product's web site.
QString productPage(const QString& page);

// The download addresses behind the "VIDEO TOOLS" and "VIDEO EDITOR" menu entries; settings of the
// build (TAVIMO_VIDEO_TOOLS_URL, TAVIMO_VIDEO_EDITOR_URL).
QString videoToolsAddress();
QString videoEditorAddress();

} // namespace tavimo
