/*
 * Fetches user-visible texts through one replaceable lookup, or from built-in English while none
 * is installed; decimal formatting gets its separator the same way.
 */
#include "UiTexts.h"

#include "LanguageCatalogue.h"

namespace tavimo {

namespace {

UiTextLookup& installedLookup()
{
    static UiTextLookup lookup;
    return lookup;
}

const LanguageCatalogue& builtInEnglish()
{
    // Built on the first lookup that needs it, then kept, so English is loaded at most once.
    static const LanguageCatalogue english = [] {
        LanguageCatalogue catalogue{QString()};
        catalogue.loadDefaultLanguage();
        return catalogue;
    }();
    return english;
}

} // namespace

UiTextLookup setUiTextLookup(UiTextLookup lookup)
{
    return std::exchange(installedLookup(), std::move(lookup));
}

QString uiText(QByteArrayView section, QByteArrayView ident)
{
    if (const UiTextLookup& lookup = installedLookup())
        return lookup(section, ident);
    return builtInEnglish().GetLanguageString(section, ident);
}

QString uiDecimal(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // QString::number writes a dot whatever the locale: with "," as separator, 2.5 at one decimal
    // becomes "2,5"; an empty separator keeps the dot.
    const QString separator = uiText("various", "DecimalSeparator");
    if (!separator.isEmpty())
        text.replace(QLatin1Char('.'), separator);
    return text;
}

} // namespace tavimo
