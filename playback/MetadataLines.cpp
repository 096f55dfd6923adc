#include "MetadataLines.h"

namespace tavimo {

bool MetadataLines::add(QStringView name, QStringView value)
{
    QString line = name.toString().toLower();
    line += QLatin1Char('=');
    line += value;
    // Case folding is what QString::compare() with Qt::CaseInsensitive applies to every character,
    // so two lines fold to the same text exactly when that comparison calls them equal.
    const qsizetype before = m_folded.size();
    m_folded.insert(line.toCaseFolded());
    if (m_folded.size() == before)
        return false;
    m_lines.append(std::move(line));
    return true;
}

void MetadataLines::clear()
{
    m_lines.clear();
    m_folded.clear();
}

} // namespace tavimo
