// The update information file over any bytes, and version comparison over any two of its lines:
// a version equals itself, and comparing two versions both ways gives opposite answers. Every
// address of the file gives a download name that is not hidden and not too long.
#include "UpdateChecker.h"

#include "FuzzCheck.h"

#include <QUrl>

using namespace tavimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = decodeUpdateInfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const UpdateInfo info = parseUpdateInfo(text);
    updateInfoEntries(text);

    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString a = lines.value(0);
    const QString b = lines.value(1);
    FUZZ_CHECK(compareVersions(a, a) == 0);
    FUZZ_CHECK(compareVersions(b, b) == 0);
    FUZZ_CHECK(compareVersions(a, b) == -compareVersions(b, a));
    if (info.hasVersion)
        FUZZ_CHECK(compareVersions(info.version, info.version) == 0);

    QStringList addresses = info.files;
    addresses.append(a);
    for (const QString& address : std::as_const(addresses)) {
        const QUrl url(address);
        isFetchableAddress(url);
        const QString name = downloadFileName(url);
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name.size() <= 100);
        FUZZ_CHECK(!name.startsWith(QLatin1Char('.')));
    }
    return 0;
}
