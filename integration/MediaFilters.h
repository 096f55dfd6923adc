#pragma once

#include <QStringList>

namespace tavimo {

// The filters of the media open dialogs (main window and playlist), in Qt's
// "Description (*.a *.A)" form, "Video files" first and "All files (*.*)" last. Patterns are given
// in lower and upper case, since file names are case-sensitive here.
QStringList mediaFileDialogFilters();

} // namespace tavimo
