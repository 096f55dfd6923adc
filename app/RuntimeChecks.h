#pragma once

#include <functional>
#include <optional>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QIODevice;

namespace tavimo {

// The operating-system family a version code is worked out for.
enum class PlatformFamily
{
    Windows95,
    NT,
    Other
};

// The player's platform version code: 95 family 4.0 → 1, 4.10 → 2, 4.90 → 4; NT 4.0 → 5, 5.0 → 6,
// 5.1 → 7, 6.x → 8; every other combination → 0.
int classifyWindowsVersion(PlatformFamily family, int major, int minor);

// The version code of the running system; 0 on Linux.
int GetWindowsVersion();

// What the start-up check asks of the video runtime the player plays through. Queries may be asked
// more than once; implementations are used from one thread.
class FlashRuntimeProbe
{
public:
    virtual ~FlashRuntimeProbe() = default;

    // Whether a registered runtime exists on this system.
    virtual bool FlashRuntimeInstalled() const = 0;

    // The registered runtime's version: major in the most significant byte, then minor, build and
    // revision, one byte each. 0 when none is registered.
    virtual quint32 FlashRuntimeVersion() const = 0;

    // The folder searched for runtime files ("flash*.ocx"); empty when there is none to search.
    virtual QString runtimeFolder() const = 0;

    // Takes the runtime code from `stream` (an open, readable runtime file) and uses it from now on.
    // Returns false when the code cannot be used; the stream is not kept after the call.
    virtual bool LoadFlashRuntimeCode(QIODevice& stream) = 0;
};

// Every entry of probe.runtimeFolder() whose name matches "flash*.ocx", case-insensitively and hidden
// entries included, as folder + "/" + name, in the order the directory listing returns them.
QStringList ListFlashOCXFiles(const FlashRuntimeProbe& probe);

// The major version of the file at `path` (the high 16 bits of its more significant version word);
// 0 when there is no such file or it carries no version record.
int GetFileMajorVersion(const QString& path);

// The runtime file to load out of `files`: the first of major version 9, else the first of major 8,
// else the first above 8; "" when none qualifies.
QString chooseFlashOCX(const QStringList& files);

// chooseFlashOCX() over ListFlashOCXFiles(probe).
QString FindFlashOCX(const FlashRuntimeProbe& probe);

// The start-up check of the runtime. Returns true ("Flash unavailable") when no registered runtime of
// major version 8 or above exists and the runtime folder holds no usable runtime file. When a runtime
// file is used instead, it is loaded into the probe. A usable registered runtime means the folder is
// never searched.
bool CheckFlashRuntime(FlashRuntimeProbe& probe);

// The Linux runtime: our own FLV engine over libmpv. It is "installed" when libmpv can create and
// initialise a player, and then implements the contract level of major version 8. There are no
// runtime files to load. Call from the main thread: the first query switches LC_NUMERIC to "C" while
// it creates a player, as libmpv requires, and restores it afterwards.
class MpvRuntimeProbe final : public FlashRuntimeProbe
{
public:
    // `startPlayer` answers whether a player can start, in place of the probe's own throwaway
    // player: the program passes one that starts the core its first player will use.
    explicit MpvRuntimeProbe(std::function<bool()> startPlayer = {});

    bool FlashRuntimeInstalled() const override;
    quint32 FlashRuntimeVersion() const override;
    QString runtimeFolder() const override;
    bool LoadFlashRuntimeCode(QIODevice& stream) override;

    // The version reported when the engine is installed.
    static constexpr quint32 EngineVersion = 0x08000000;

private:
    std::function<bool()> m_startPlayer;
    mutable std::optional<bool> m_installed; // answered once, on first query
};

} // namespace tavimo
