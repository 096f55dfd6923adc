#pragma once

#include <functional>
#include <QByteArrayView>
#include <QString>

namespace tavimo {

// Texts that code without windows (playback, recording) hands to the user: the lines in the video
// area and the reasons in message boxes. The program points them at its language catalogue; until
// then (command-line tools, tests of the libraries) they are the built-in English texts.
// User-interface thread only.
using UiTextLookup = std::function<QString(QByteArrayView section, QByteArrayView ident)>;

// Installs `lookup` (an empty one goes back to built-in English); returns the one it replaces.
UiTextLookup setUiTextLookup(UiTextLookup lookup);

// The text of `section`/`ident` in the user's language; "%1".."%9" are left for QString::arg.
QString uiText(QByteArrayView section, QByteArrayView ident);

// `value` with `decimals` digits after the decimal separator of the user's language.
QString uiDecimal(double value, int decimals);

} // namespace tavimo
