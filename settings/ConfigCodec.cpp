#include "ConfigCodec.h"

#include "ConfigCipher.h"
#include "LhaMember.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavimo {

namespace {

bool checkCipherType(int cipherType, CodecOutcome& outcome)
{
    if (cipherType == cipher::CipherTypeBlowfish)
        return true;
    outcome.fail(QStringLiteral("Unknown cipher type"), cipherType);
    return false;
}

QDateTime now(const Clock& clock)
{
    return clock ? clock() : QDateTime::currentDateTime();
}

} // namespace

void CodecOutcome::fail(const QString& message, long code)
{
    ok = false;
    errorText = QStringLiteral("%1 NUMBER : %2").arg(message).arg(code);
}

void ReadFileText(const QString& fileName, QByteArray& data, CodecOutcome& outcome)
{
    outcome.ok = false;
    data.clear();
    if (!QFileInfo::exists(fileName))
        return;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.fail(file.errorString(), file.error());
        return;
    }
    data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        data.clear();
        outcome.fail(file.errorString(), file.error());
        return;
    }
    outcome.ok = true;
}

void DecipherText(QByteArrayView data, const QByteArray& password, int cipherType, QByteArray& out,
                  CodecOutcome& outcome)
{
    out.clear();
    if (!checkCipherType(cipherType, outcome))
        return;
    QString error;
    if (!cipher::decipherBlowfishCbc(data, password, out, error)) {
        outcome.ok = false;
        outcome.errorText = error;
    }
}

void EncipherText(QByteArrayView data, const QByteArray& password, int cipherType, QByteArray& out,
                  CodecOutcome& outcome)
{
    out.clear();
    if (!checkCipherType(cipherType, outcome))
        return;
    QString error;
    if (!cipher::encipherBlowfishCbc(data, password, out, error)) {
        outcome.ok = false;
        outcome.errorText = error;
    }
}

void CompressText(bool compress, QByteArrayView data, QByteArray& out, CodecOutcome& outcome)
{
    if (compress) {
        out = lha::packMember(data);
        return;
    }
    QString error;
    if (!lha::unpackMember(data, out, error)) {
        outcome.ok = false;
        outcome.errorText = error;
    }
}

QString DatedBackupName(const QString& fileName, const QDateTime& when)
{
    const QFileInfo info(fileName);
    const QDate d = when.date();
    const QTime t = when.time();
    const QString suffix = info.suffix();
    return QStringLiteral("%1/%2 %3-%4-%5-%6-%7-%8-%9")
               .arg(info.path(), info.completeBaseName())
               .arg(d.year())
               .arg(d.month())
               .arg(d.day())
               .arg(t.hour())
               .arg(t.minute())
               .arg(t.second())
               .arg(t.msec()) +
           (fileName.endsWith(QLatin1Char('.')) || !suffix.isEmpty() ? QLatin1Char('.') + suffix : QString());
}

void MakeDatedBackup(const QString& fileName, CodecOutcome& outcome, const Clock& clock)
{
    const QString target = DatedBackupName(fileName, now(clock));
    if (QFileInfo::exists(target))
        QFile::remove(target);
    if (!QFile::copy(fileName, target)) {
        outcome.ok = false;
        outcome.errorText = QStringLiteral("Copy File Error !!! Backup Aborted !!!");
    }
}

void WriteFileText(bool backup, const QString& fileName, QByteArrayView data, CodecOutcome& outcome,
                   const Clock& clock)
{
    if (backup && QFileInfo::exists(fileName)) {
        MakeDatedBackup(fileName, outcome, clock);
        if (!outcome.ok)
            return;
    }
    QString error;
    if (!writeFileAtomically(fileName, data, &error)) {
        outcome.ok = false;
        outcome.errorText = error;
    }
}

bool writeFileAtomically(const QString& fileName, QByteArrayView data, QString* error)
{
    auto fail = [error](const QString& message, long code) {
        if (error)
            *error = QStringLiteral("%1 NUMBER : %2").arg(message).arg(code);
        return false;
    };
    // A folder that refuses new files (a shared install, a folder made read-only on purpose) can
    // still hold a file that may be rewritten: then rewriting it in place is the only way to save.
    // Its old bytes stay in memory meanwhile, so that a rewrite that fails half-way can put them back.
    const QFileInfo target(fileName);
    const bool inPlace = target.isFile() && !QFileInfo(target.absolutePath()).isWritable();
    QByteArray previous;
    if (inPlace) {
        QFile old(fileName);
        if (old.open(QIODevice::ReadOnly))
            previous = old.readAll();
    }

    // Unbuffered, so a short write (disk full, size limit) shows in write()'s count: a failed flush
    // inside a buffered commit() can go unnoticed. The rename happens only after every byte is down.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString(), file.error());
    // A write that stops short is tried again from where it stopped: the second attempt is the one
    // that fails with the system's reason ("No space left on device", "File too large").
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 now = file.write(data.data() + written, data.size() - written);
        if (now <= 0)
            break;
        written += now;
    }
    if (written != data.size() || file.size() != data.size()) {
        // Read before cancelWriting(), which puts its own "Writing canceled" in place of the reason.
        const bool known = file.error() != QFileDevice::NoError;
        const QString reason = known ? file.errorString() : QStringLiteral("Short write");
        const long code = known ? long(file.error()) : long(QFileDevice::WriteError);
        // cancelWriting() then commit() closes the file either way: a temporary file is removed,
        // a file rewritten in place stays as far as it got and gets its old bytes back below.
        file.cancelWriting();
        file.commit();
        if (inPlace) {
            QFile restore(fileName);
            if (restore.open(QIODevice::WriteOnly | QIODevice::Truncate))
                restore.write(previous);
        }
        return fail(reason, code);
    }
    if (!file.commit())
        return fail(file.errorString(), file.error());
    return true;
}

QByteArray LoadConfigFile(const QString& fileName, const QByteArray& password, int cipherType,
                          CodecOutcome& outcome)
{
    outcome = CodecOutcome();
    QByteArray raw;
    ReadFileText(fileName, raw, outcome);
    QByteArray packed;
    if (outcome.ok)
        DecipherText(raw, password, cipherType, packed, outcome);
    QByteArray text;
    if (outcome.ok)
        CompressText(false, packed, text, outcome);
    return outcome.ok ? text : QByteArray();
}

CodecOutcome SaveConfigFile(bool backup, const QString& fileName, QByteArrayView text,
                            const QByteArray& password, int cipherType, const Clock& clock)
{
    CodecOutcome outcome;
    QByteArray packed;
    CompressText(true, text, packed, outcome);
    QByteArray enciphered;
    if (outcome.ok)
        EncipherText(packed, password, cipherType, enciphered, outcome);
    if (outcome.ok)
        WriteFileText(backup, fileName, enciphered, outcome, clock);
    return outcome;
}

} // namespace tavimo
