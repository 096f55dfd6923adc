#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QIODevice>

namespace tavimo {

// The `tavimo-config` command: reads and writes configuration files and the LHA layer alone.
// `args` are the raw command-line arguments after the program name. Returns the exit code:
// 0 success, 1 a file or data that cannot be read or written, 2 a usage error.
int runConfigTool(const QByteArrayList& args, QIODevice& in, QIODevice& out, QIODevice& err,
                  const QByteArray& password);

} // namespace tavimo
