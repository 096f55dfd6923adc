#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace tavimo {

// The FLV metadata reported so far, one "name=value" line per item in arrival order, as the media
// information box shows it. A line equal to one already kept (letters compared without regard to
// case) is not added again, so the first of equal lines wins; names are kept lower-cased, values
// exactly as reported. A case-folded copy of every line sits beside the list, so each add() costs
// the same however many lines are kept: a file may report hundreds of thousands of items.
// User-interface thread only.
class MetadataLines final
{
public:
    // Adds `name` lower-cased, "=" and `value` unless an equal line is kept. Returns whether it was
    // added.
    bool add(QStringView name, QStringView value);
    void clear();

    const QStringList& lines() const { return m_lines; }
    qsizetype size() const { return m_lines.size(); }
    bool isEmpty() const { return m_lines.isEmpty(); }

private:
    QStringList m_lines;
    QSet<QString> m_folded;
};

} // namespace tavimo
