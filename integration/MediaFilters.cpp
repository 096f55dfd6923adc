/*
 * Builds the filter strings of a Qt file dialog from a fixed table, one string for each row in
 * table order, then the catch-all.
 */
#include "MediaFilters.h"

namespace tavimo {

namespace {

struct Filter
{
    const char* description;
    const char* patterns;
};

// Patterns are separated by semicolons alone, because the split below keeps whatever stands
// between two of them, spaces included.
constexpr Filter Filters[] = {
    {"Video files", "*.FLV;*.AVI;*.DIVX;*.WMV;*.ASF;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.DVR-MS;*.MP4;*.HDMOV;*.M4V;"
                    "*.TS;*.M2TS;*.M2T;*.MKV;*.MKA;*.3GP;*.3G2;*.3GPP;*.3GP2;*.MOV;*.QT"},
    {"FLASH VIDEO", "*.FLV"},
    {"AVI", "*.AVI"},
    {"DIVX", "*.DIVX"},
    {"3GP", "*.3GP;*.3G2;*.3GPP;*.3GP2"},
    {"WINDOWS MEDIA", "*.WMV;*.ASF"},
    {"QUICK TIME", "*.MOV;*.QT"},
    {"REALMEDIA", "*.RM;*.RAM;*.RMVB"},
    {"MPEG", "*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE"},
    {"MP4 files", "*.MP4"},
    {"HDMOV files", "*.HDMOV"},
    {"M4V files", "*.M4V"},
    {"MKV files", "*.MKV;*.MKA"},
    {"DVR-MS Files", "*.DVR-MS"},
    {"OGG VIDEO", "*.OGM"},
    {"TS Files", "*.TS;*.M2TS;*.M2T"},
};

} // namespace

QStringList mediaFileDialogFilters()
{
    QStringList filters;
    for (const Filter& filter : Filters) {
        QStringList patterns;
        // Each pattern goes in twice, lower case first, so the AVI row becomes "AVI (*.avi
        // *.AVI)". The table therefore has to hold upper-case patterns.
        for (const QString& pattern : QString::fromLatin1(filter.patterns).split(QLatin1Char(';'))) {
            patterns.append(pattern.toLower());
            patterns.append(pattern);
        }
        filters.append(QLatin1String(filter.description) + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
                       + QLatin1Char(')'));
    }
    filters.append(QStringLiteral("All files (*.*)"));
    return filters;
}

} // namespace tavimo
