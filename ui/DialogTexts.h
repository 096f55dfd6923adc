#pragma once

#include <functional>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tavimo {

// The words of the remux dialogs: `key` as `lookup` finds it in the language files, else its
// English text in `english`, with "%1", "%2"... replaced by `args`.
inline QString dialogText(const std::function<QString(const QString&)>& lookup,
                          const QList<std::pair<QString, QString>>& english, const QString& key,
                          const QStringList& args)
{
    QString result = lookup ? lookup(key) : QString();
    if (result.isEmpty())
        for (const auto& [name, text] : english)
            if (name == key)
                result = text;
    for (int i = 0; i < args.size(); ++i)
        result.replace(QStringLiteral("%") + QString::number(i + 1), args.at(i));
    return result;
}

} // namespace tavimo
