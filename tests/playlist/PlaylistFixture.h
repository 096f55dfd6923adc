#pragma once

#include "QtPrinting.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

// A temporary folder with helpers to fill it with files; media files need not hold real media.
class PlaylistFixture : public TempDirTest
{
protected:
    // Creates the file (and its folders) with `content` and returns its path.
    QString makeFile(const QString& relative, const QByteArray& content = QByteArrayLiteral("x"))
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << full.toStdString();
        file.write(content);
        return full;
    }
    QString makeFolder(const QString& relative)
    {
        const QString full = path(relative);
        EXPECT_TRUE(QDir().mkpath(full));
        return full;
    }
    // A playlist file's [files] section listing `paths` in their order.
    static QByteArray filesSection(const QStringList& paths)
    {
        QByteArray text = "[files]\r\n";
        for (qsizetype i = 0; i < paths.size(); ++i)
            text += QByteArray::number(i) + '=' + paths[i].toUtf8() + "\r\n";
        return text;
    }
    QByteArray readFile(const QString& full) const
    {
        QFile file(full);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};
