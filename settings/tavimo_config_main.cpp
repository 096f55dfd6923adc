/*
 * Runs the configuration tool from the command line. A version request is answered here;
 * everything else goes to runConfigTool with the standard streams wrapped as Qt files, and its
 * result becomes the exit code.
 */
#include "ConfigPassword.h"
#include "ConfigTool.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QByteArrayList args;
    // Arguments stay raw bytes, with no decoding that could alter them.
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));

    // Recognised only as the sole argument; otherwise the tool receives it.
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::fputs(
            "tavimo-config (Tavimo Free FLV Player) " TAVIMO_VERSION "\n"
            "Copyright (C) 2026 Tavimo\n"
            "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n",
            stdout);
        return 0;
    }

    QFile in, out, err;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly)
        || !err.open(stderr, QIODevice::WriteOnly))
        return 1;
    const int code = tavimo::runConfigTool(args, in, out, err, tavimo::ConfigPassword());
    out.flush();
    err.flush();
    return code;
}
