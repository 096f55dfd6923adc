/*
 * Turns skin text into palettes, fonts and style sheets and puts them on the whole application or
 * on one widget. parseSkin reads the header from top to bottom, gathering variables and palette
 * entries, then builds the palette and fills the variables into the sheet below. builtInSkin keeps
 * each parsed result, and the accessors and both apply functions take their values from there. The
 * cached skins, the last applied index and the shared style are static data without a lock.
 */
#include "Skins.h"

#include "SkinCatalogue.h"

#include <array>
#include <optional>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QMetaEnum>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

// Stands outside the namespace because Q_INIT_RESOURCE declares the resource's initialiser where
// it is used; inside a namespace that would name another function and fail to link.
static void initSkinResources()
{
    Q_INIT_RESOURCE(skins);
}

namespace tavimo {

namespace {

// Fusion, with tool-tips that let the picture show through.
class SkinStyle final : public QProxyStyle
{
public:
    // QProxyStyle takes ownership of the Fusion style passed to it.
    SkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTipLabel_Opacity)
            return ToolTipOpacity;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One parsed @palette line. Entries with a group are held apart from the others until
// buildPalette's last pass, so that they win over the derived colours.
struct PaletteEntry
{
    std::optional<QPalette::ColorGroup> group; // none: every group
    QPalette::ColorRole role;
    QColor colour;
};

// Blends linearly: t = 0 gives a, t = 1 gives b. Alpha is not carried over, so the result is
// opaque.
QColor mix(const QColor& a, const QColor& b, float t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Splits at the first colon: "Disabled:Text" gives group Disabled and role Text, while "Text"
// alone leaves the group empty. Both parts must match Qt's enumerator names exactly, case
// included; an unknown name or an invalid colour yields nothing, and parseSkin then drops the
// line.
std::optional<PaletteEntry> paletteEntry(const QString& name, const QString& value)
{
    PaletteEntry entry;
    QString roleName = name;
    if (const qsizetype colon = name.indexOf(QLatin1Char(':')); colon >= 0) {
        bool ok = false;
        const int group =
            QMetaEnum::fromType<QPalette::ColorGroup>().keyToValue(name.left(colon).toLatin1(), &ok);
        if (!ok)
            return std::nullopt;
        entry.group = QPalette::ColorGroup(group);
        roleName = name.mid(colon + 1);
    }
    bool ok = false;
    const int role = QMetaEnum::fromType<QPalette::ColorRole>().keyToValue(roleName.toLatin1(), &ok);
    entry.colour = QColor::fromString(value);
    if (!ok || !entry.colour.isValid())
        return std::nullopt;
    entry.role = QPalette::ColorRole(role);
    return entry;
}

// Builds the palette: shades derived from Button and Window, then the colours the header names;
// disabled texts fade towards their background unless named.
QPalette buildPalette(const QList<PaletteEntry>& entries)
{
    // Button and Window are needed before the palette exists, since its constructor derives the
    // other shades from them. Each falls back to #efefef by itself: naming only Button does not
    // change window. When a role is named twice, the later entry wins.
    QColor button(0xef, 0xef, 0xef);
    QColor window = button;
    for (const PaletteEntry& e : entries) {
        if (!e.group && e.role == QPalette::Button)
            button = e.colour;
        if (!e.group && e.role == QPalette::Window)
            window = e.colour;
    }
    QPalette palette(button, window);
    // Without a group, setColor writes the active, inactive and disabled groups alike, so this
    // pass must come before the fading, which it would otherwise overwrite.
    for (const PaletteEntry& e : entries) {
        if (!e.group)
            palette.setColor(e.role, e.colour);
    }
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> faded[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::Text, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button},
    };
    // The faded text moves 55% of the way to its background: black on #efefef (239) becomes about
    // 131 per channel.
    for (const auto& [text, background] : faded) {
        palette.setColor(
            QPalette::Disabled, text,
            mix(palette.color(QPalette::Active, text), palette.color(QPalette::Active, background), 0.55f));
    }
    for (const PaletteEntry& e : entries) {
        if (e.group)
            palette.setColor(*e.group, e.role, e.colour);
    }
    return palette;
}

// The first word is the size and the rest is the family list: "10 Open Sans,Arial" gives 10 points
// and the families "Open Sans" and "Arial". A size that is no positive number keeps the default
// size, but the word is still used up.
QFont skinFont(const QStringList& words)
{
    QFont font;
    if (words.isEmpty())
        return font;
    bool ok = false;
    const double points = words.first().toDouble(&ok);
    if (ok && points > 0)
        font.setPointSizeF(points);
    const QString families = words.mid(1).join(QLatin1Char(' '));
    QStringList list;
    for (const QString& family : families.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.append(family.trimmed());
    if (!list.isEmpty())
        font.setFamilies(list);
    return font;
}

// ASCII letters only, unlike QChar::isLetter, which also accepts letters of other scripts.
bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
}

bool isNamePart(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Replaces each $name with its value; unknown names stay as they are. Scanned by hand: compiling a
// regular expression was the larger part of reading the skin at start-up.
QString fillVariables(const QString& text, const QHash<QString, QString>& variables)
{
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (at < size) {
        const qsizetype dollar = text.indexOf(QLatin1Char('$'), at);
        // No further "$", or one as the very last character: the rest is copied as it stands.
        if (dollar < 0 || dollar + 1 >= size) {
            out += QStringView(text).mid(at);
            break;
        }
        out += QStringView(text).mid(at, dollar - at);
        qsizetype end = dollar + 1;
        if (!isNameStart(text[end])) {
            out += QLatin1Char('$');
            at = dollar + 1;
            continue;
        }
        // Takes the longest possible name, so with only "bg" defined, "$bgDark" is left unchanged.
        while (end < size && isNamePart(text[end]))
            ++end;
        const auto found = variables.constFind(text.mid(dollar + 1, end - dollar - 1));
        // The inserted value is not scanned again, because the search goes on behind the name in
        // the source text. This also rules out endless replacement.
        out += found != variables.cend() ? QStringView(*found) : QStringView(text).mid(dollar, end - dollar);
        at = end;
    }
    return out;
}

int s_applied = -1;
// Becomes null by itself when the style is destroyed, which makes applySkin create a new one.
QPointer<QStyle> s_style;

} // namespace

// A variable has to be defined above the header line that uses it, since each line is filled with
// what is known so far. After "@color base #202020", the line "@color panel $base" stores
// "#202020" for panel.
Skin parseSkin(const QString& text)
{
    Skin skin;
    QHash<QString, QString> variables;
    QList<PaletteEntry> paletteEntries;
    std::optional<double> toolTipPoints;
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype body = 0;
    for (; body < lines.size(); ++body) {
        const QString line = lines[body].trimmed();
        if (line.isEmpty())
            continue;
        // The first non-blank line without "@" ends the header; from there on, everything belongs
        // to the sheet, even lines beginning with "@".
        if (!line.startsWith(QLatin1Char('@')))
            break;
        const QStringList words = fillVariables(line, variables).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // There is at least one word, as the trimmed line starts with "@".
        const QString& key = words.first();
        if (key == QLatin1String("@color") && words.size() >= 3) {
            // The value may contain spaces; runs of them shrink to one.
            variables.insert(words[1], words.mid(2).join(QLatin1Char(' ')));
        } else if (key == QLatin1String("@palette") && words.size() == 3) {
            if (const auto entry = paletteEntry(words[1], words[2]))
                paletteEntries.append(*entry);
        } else if (key == QLatin1String("@font")) {
            skin.font = skinFont(words.mid(1));
        } else if (key == QLatin1String("@tooltip-font") && words.size() == 2) {
            toolTipPoints = words[1].toDouble();
        } else if (key == QLatin1String("@button-face") && words.size() == 2) {
            skin.buttonFace = QColor::fromString(words[1]);
        } else if (key == QLatin1String("@button-tint") && words.size() == 4) {
            skin.buttonTint = {QColor::fromString(words[1]), QColor::fromString(words[2]),
                               QColor::fromString(words[3])};
        }
    }
    skin.palette = buildPalette(paletteEntries);
    // Done after the loop, so the order of @font and @tooltip-font does not matter. A size that is
    // missing, unreadable or not positive becomes 8 points.
    skin.toolTipFont = skin.font;
    skin.toolTipFont.setPointSizeF(toolTipPoints.value_or(0) > 0 ? *toolTipPoints : 8.0);
    skin.styleSheet = fillVariables(lines.mid(body).join(QLatin1Char('\n')), variables).trimmed();
    return skin;
}

QString skinResourcePath(int index)
{
    if (index < 0 || index >= int(BuiltInSkins.size()))
        return {};
    return QStringLiteral(":/skins/") + QLatin1String(BuiltInSkins[size_t(index)].fileName);
}

const Skin& builtInSkin(int index)
{
    static const Skin none;
    // An empty optional means not read yet. The array never moves its elements, so returned
    // references stay valid.
    static std::array<std::optional<Skin>, BuiltInSkins.size()> loaded;
    if (index < 0 || index >= int(BuiltInSkins.size()))
        return none;
    std::optional<Skin>& skin = loaded[size_t(index)];
    if (!skin) {
        initSkinResources();
        QFile file(skinResourcePath(index));
        // A file that cannot be opened is parsed as empty text and kept like any other result, so
        // it is not tried again.
        skin = parseSkin(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    }
    return *skin;
}

QStyle* createSkinStyle()
{
    return new SkinStyle;
}

void applySkin(int index)
{
    if (index < 0 || index >= int(BuiltInSkins.size()))
        return;
    // The sheet is compared as well as the index, so the skin is set again if the application's
    // sheet has been replaced in the meantime.
    const Skin& skin = builtInSkin(index);
    // Several owners pass the same change on; a skin already in place is not set again.
    if (index == s_applied && qApp->styleSheet() == skin.styleSheet)
        return;
    if (!s_style) {
        s_style = createSkinStyle();
        // The application takes ownership of the style; later skins reuse it.
        QApplication::setStyle(s_style);
    }
    // The sheet first: the first sheet on the application replaces the style, which resets the
    // fonts of widget classes (the tool-tips' among them). Then the application font, since setting
    // it forgets the tool-tips' own.
    qApp->setProperty(ButtonTintProperty, QVariant::fromValue(skin.buttonTint));
    qApp->setStyleSheet(skin.styleSheet);
    QApplication::setPalette(skin.palette);
    QToolTip::setPalette(skin.palette);
    QApplication::setFont(skin.font);
    QToolTip::setFont(skin.toolTipFont);
    // Set last, so code that runs in response to the changes above still gets the previous index
    // from appliedSkin.
    s_applied = index;
}

int appliedSkin()
{
    return s_applied;
}

QColor skinButtonFace(int index)
{
    // An index out of range gives an invalid QColor, from the empty skin.
    return builtInSkin(index).buttonFace;
}

QString skinStyleSheet(int index)
{
    return builtInSkin(index).styleSheet;
}

QPalette skinPalette(int index)
{
    return builtInSkin(index).palette;
}

// Has no shortcut for a skin already in place, and leaves appliedSkin unchanged. The widget must
// not be null.
void applySkinToWidget(QWidget* widget, int index)
{
    if (index < 0 || index >= int(BuiltInSkins.size()))
        return;
    const Skin& skin = builtInSkin(index);
    widget->setPalette(skin.palette);
    widget->setFont(skin.font);
    widget->setProperty(ButtonTintProperty, QVariant::fromValue(skin.buttonTint));
    widget->setStyleSheet(skin.styleSheet);
}

} // namespace tavimo
