/*
 * Completes web addresses and hands them to an external opener program; OpenWebAddress drops the
 * result of openWebAddressWith, which does the work.
 */
#include "WebAddress.h"

#include <QProcess>

namespace tavimo {

QString completeWebAddress(const QString& address)
{
    return address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address;
}

void OpenWebAddress(const QString& address)
{
    openWebAddressWith(QString::fromLatin1(DefaultWebOpener), address);
}

bool openWebAddressWith(const QString& opener, const QString& address)
{
    const QString complete = completeWebAddress(address);
    if (opener.isEmpty() || complete.startsWith(u'-'))
        return false;
    QProcess process;
    process.setProgram(opener);
    process.setArguments({complete});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The detached opener keeps running after `process` is destroyed on return.
    return process.startDetached();
}

} // namespace tavimo
