#pragma once

#include <functional>
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tavimo {

// The outcome that every step of the codec takes and updates. A failing step sets `ok` to false and
// `errorText` to "<message> NUMBER : <code>"; the later steps of a chain run only while `ok` holds.
struct CodecOutcome
{
    bool ok = true;
    QString errorText;

    void fail(const QString& message, long code);
};

// Local date and time; injected so tests can fix the moment of a backup.
using Clock = std::function<QDateTime()>;

// --- The two operations ------------------------------------------------------------------------

// Reads `fileName`, deciphers and expands it. A missing file gives ok false with no error text.
QByteArray LoadConfigFile(const QString& fileName, const QByteArray& password, int cipherType,
                          CodecOutcome& outcome);

// Compresses and enciphers `text` and writes it to `fileName`, after a dated backup of the old file
// when `backup` is set. The file is written with writeFileAtomically(): a failure leaves the
// previous file intact.
CodecOutcome SaveConfigFile(bool backup, const QString& fileName, QByteArrayView text,
                            const QByteArray& password, int cipherType, const Clock& clock = {});

// --- The steps ---------------------------------------------------------------------------------

// ok := false; when the file exists, reads all its bytes and sets ok := true.
void ReadFileText(const QString& fileName, QByteArray& data, CodecOutcome& outcome);
// The cipher of `cipherType` in CBC mode; the output is as long as the input. Empty stays empty.
void DecipherText(QByteArrayView data, const QByteArray& password, int cipherType, QByteArray& out,
                  CodecOutcome& outcome);
void EncipherText(QByteArrayView data, const QByteArray& password, int cipherType, QByteArray& out,
                  CodecOutcome& outcome);
// compress: one LHA member; expand: the first member, where an input shorter than a member header
// (the empty input included) gives the empty text without failing.
void CompressText(bool compress, QByteArrayView data, QByteArray& out, CodecOutcome& outcome);
// Writes with writeFileAtomically().
void WriteFileText(bool backup, const QString& fileName, QByteArrayView data, CodecOutcome& outcome,
                   const Clock& clock = {});
// Copies the file to DatedBackupName() of the clock's moment, overwriting a file of that name.
void MakeDatedBackup(const QString& fileName, CodecOutcome& outcome, const Clock& clock = {});

// Writes `data` to `fileName` through a temporary file in the same folder that is renamed over it
// once every byte is down, so a failure (disk full, no rights) leaves the old file as it was. When
// the folder allows no new file but the existing file may be written, that file is rewritten in
// place instead, and a rewrite that fails puts the old bytes back as far as the disk allows.
// Returns false with `error` set ("<message> NUMBER : <code>") on failure, the message being the
// first error the system reported.
bool writeFileAtomically(const QString& fileName, QByteArrayView data, QString* error = nullptr);

// "<dir>/<name without extension> Y-M-D-h-m-s-ms<.ext>", numbers without leading zeros.
QString DatedBackupName(const QString& fileName, const QDateTime& when);

} // namespace tavimo
