#include "CommandLine.h"
#include "MemoryRelease.h"
#include "Startup.h"

#include <csignal>
#include <QFile>

int main(int argc, char* argv[])
{
    tavimo::limitAllocatorHeaps();
    // A file-size limit (ulimit -f) reached by Save as MP4 or a recording fails that write with
    // EFBIG, which the job reports and cleans up after, instead of ending the whole player.
    std::signal(SIGXFSZ, SIG_IGN);
    // --help and --version are answered before any application object exists, so they work
    // without a display and open no window.
    const int informational =
        tavimo::handleInformationalOption(argc, argv, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    if (informational >= 0)
        return informational;
    return tavimo::runTavimo(argc, argv);
}
