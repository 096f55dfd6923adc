/*
 * Both overloads sit in the global namespace beside the Qt types, where GoogleTest finds them by
 * argument-dependent lookup.
 */
#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <QByteArray>
#include <QString>

// Readable failure messages for Qt strings.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << ::testing::PrintToString(bytes.toStdString());
}

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << ::testing::PrintToString(text.toStdString());
}
