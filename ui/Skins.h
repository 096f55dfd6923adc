#pragma once

#include "ImageButton.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QStyle;
class QWidget;

namespace tavimo {

// A skin file is a Qt style sheet after a header of lines that begin with "@":
//   @color NAME VALUE        a variable; "$NAME" in later header lines and in the sheet stands for VALUE
//   @palette [GROUP:]ROLE C  a palette colour, e.g. "@palette Window $panel", "@palette Disabled:Text #888"
//   @font POINTS FAMILY[,FAMILY...]   the application font
//   @tooltip-font POINTS     the tool-tips' font (same families)
//   @button-face C           the colour around the picture in the video area
//   @button-tint FACE GLYPH ACCENT    the image buttons' colours (see ButtonTint)
// Unknown header lines are ignored.
struct Skin
{
    QString styleSheet; // variables filled in
    QPalette palette;
    QFont font;
    QFont toolTipFont;
    QColor buttonFace;
    ButtonTint buttonTint;
};

Skin parseSkin(const QString& text);

// The tool-tips' opacity under every skin, out of 255.
inline constexpr int ToolTipOpacity = 200;

// The built-in skin `index` (into BuiltInSkins), read once from the program's compressed
// resources; an empty skin for an index out of range. User-interface thread only.
const Skin& builtInSkin(int index);
// The resource path of skin `index`'s file.
QString skinResourcePath(int index);

// Makes skin `index` the look of the whole application at once: style (Fusion with translucent
// tool-tips), palette, fonts, image button tint and style sheet. Out of range: nothing changes.
void applySkin(int index);
// The skin applySkin last applied, -1 before the first.
int appliedSkin();

QColor skinButtonFace(int index);
QString skinStyleSheet(int index);
QPalette skinPalette(int index);

// Gives `widget` and its children the look of skin `index` (style sheet, palette, font, button
// tint) while the rest of the program keeps the application's skin. A widget's sheet overrides the
// application's property by property, so the built-in sheets all set the same properties for the
// same selectors.
void applySkinToWidget(QWidget* widget, int index);

// A new instance of the style the skins are drawn on; the caller owns it.
QStyle* createSkinStyle();

} // namespace tavimo
