/*
 * Decides at start-up whether a usable video runtime exists, asking a probe for the facts.
 * CheckFlashRuntime accepts an installed runtime of major version 8 or above at once; otherwise it
 * lists the probe's folder, picks a file by its version record and hands the open file to the
 * probe. MpvRuntimeProbe answers by starting a player and names no folder, so with it the outcome
 * depends on that start alone.
 */
#include "RuntimeChecks.h"

#include "MpvFrameGrabber.h"
#include "ProgramVersion.h"

#include <clocale>
#include <QDirIterator>
#include <QFile>
#include <QIODevice>
#include <QOperatingSystemVersion>
#include <string>

namespace tavimo {

int classifyWindowsVersion(PlatformFamily family, int major, int minor)
{
    switch (family) {
    case PlatformFamily::Windows95:
        if (major != 4)
            return 0;
        switch (minor) {
        case 0:
            return 1;
        case 10:
            return 2;
        case 90:
            return 4;
        default:
            return 0;
        }
    case PlatformFamily::NT:
        if (major == 4 && minor == 0)
            return 5;
        if (major == 5 && minor == 0)
            return 6;
        if (major == 5 && minor == 1)
            return 7;
        if (major == 6)
            return 8;
        return 0;
    case PlatformFamily::Other:
        return 0;
    }
    return 0;
}

int GetWindowsVersion()
{
    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    // The family is fixed to Other, so the code is 0 whatever numbers the system reports.
    return classifyWindowsVersion(PlatformFamily::Other, system.majorVersion(), system.minorVersion());
}

QStringList ListFlashOCXFiles(const FlashRuntimeProbe& probe)
{
    const QString folder = probe.runtimeFolder();
    if (folder.isEmpty())
        return {};
    // Every kind of entry, as the Windows search this mirrors does; name filters ignore case.
    QDirIterator entries(folder, {QStringLiteral("flash*.ocx")},
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList files;
    while (entries.hasNext()) {
        entries.next();
        files.append(folder + QLatin1Char('/') + entries.fileName());
    }
    return files;
}

int GetFileMajorVersion(const QString& path)
{
    const auto version = readFileVersion(path);
    return version ? version->major() : 0;
}

// The list order decides only between files of equal rank: majors 10, 8, 9 give the 9, majors 10,
// 8 give the 8, and majors 11, 10 give the 11.
QString chooseFlashOCX(const QStringList& files)
{
    QString firstEight;
    QString firstNewer;
    for (const QString& file : files) {
        // Directories and files without a version record come out as 0 and are passed over.
        const int major = GetFileMajorVersion(file);
        if (major == 9)
            return file;
        if (major == 8 && firstEight.isEmpty())
            firstEight = file;
        else if (major > 8 && firstNewer.isEmpty())
            firstNewer = file;
    }
    return !firstEight.isEmpty() ? firstEight : firstNewer;
}

QString FindFlashOCX(const FlashRuntimeProbe& probe)
{
    return chooseFlashOCX(ListFlashOCXFiles(probe));
}

bool CheckFlashRuntime(FlashRuntimeProbe& probe)
{
    // The top byte is the major version: 0x08000000 >> 24 is 8, which just passes.
    if (probe.FlashRuntimeInstalled() && (probe.FlashRuntimeVersion() >> 24) >= 8)
        return false;
    const QString path = FindFlashOCX(probe);
    if (path.isEmpty())
        return true;
    // A runtime file was found, so the runtime does not count as unavailable even when the file
    // cannot be opened or its code cannot be loaded; the player then finds out when it plays.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        probe.LoadFlashRuntimeCode(file);
        file.close();
    }
    return false;
}

MpvRuntimeProbe::MpvRuntimeProbe(std::function<bool()> startPlayer) : m_startPlayer(std::move(startPlayer)) {}

bool MpvRuntimeProbe::FlashRuntimeInstalled() const
{
    // The answer is kept, a failure included, so the player is not started again for later
    // queries, FlashRuntimeVersion() among them.
    if (!m_installed)
        m_installed = m_startPlayer ? m_startPlayer() : mpvCoreStarts();
    return *m_installed;
}

quint32 MpvRuntimeProbe::FlashRuntimeVersion() const
{
    return FlashRuntimeInstalled() ? EngineVersion : 0;
}

QString MpvRuntimeProbe::runtimeFolder() const
{
    // An empty folder makes ListFlashOCXFiles return at once, so CheckFlashRuntime does not get as
    // far as loading code into this probe.
    return {};
}

bool MpvRuntimeProbe::LoadFlashRuntimeCode(QIODevice& /*stream*/)
{
    return false;
}

} // namespace tavimo
