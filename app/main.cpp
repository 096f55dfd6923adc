#include "CommandLine.h"
#include "MemoryRelease.h"
#include "Startup.h"

#include <QFile>

int main(int argc, char* argv[])
{
    tavimo::limitAllocatorHeaps();
    // --help and --version are answered before any application object exists, so they work
    // without a display and open no window.
    const int informational =
        tavimo::handleInformationalOption(argc, argv, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    if (informational >= 0)
        return informational;
    return tavimo::runTavimo(argc, argv);
}
