// The main window's snapshot: the shown engine's current picture saved as JPEG, PNG or bitmap.
#include "DataModuleMaster.h"
#include "FlashPlayerControl.h"
#include "FormMaster.h"
#include "MediaEngine.h"
#include "MediaExtensions.h"
#include "PlaybackSession.h"
#include "PlayerSettings.h"
#include "StandardFolders.h"
#include "VideoView.h"

#include <iterator>
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>

namespace tavimo {

namespace {

constexpr const char* kSection = playersettings::General;
constexpr const char* kFolderKey = playersettings::SnapshotDialogFolder;
constexpr const char* kTypeKey = playersettings::SnapshotDialogType;

// The dialog's file types, in the order of its filter list (index 1 first).
struct PictureType
{
    const char* writerFormat;
    const char* extension;
};
constexpr PictureType kPictureTypes[] = {{"jpeg", ".jpg"}, {"png", ".png"}, {"bmp", ".bmp"}};

const QStringList& pictureFilters()
{
    static const QStringList filters = {QStringLiteral("JPGs (*.jpg)"), QStringLiteral("PNGs (*.png)"),
                                        QStringLiteral("Bitmaps (*.bmp)")};
    return filters;
}

// The window whose snapshot is under way, from the capture to the end of the save: one at a time.
QPointer<FormMaster> snapshotOwner;

// `folder` + "/" + the source's base name + " " + the local time to the millisecond; no extension.
// Without a folder the proposal is the bare name.
QString proposedPictureName(const QString& folder, const QString& source, const QDateTime& now)
{
    QString proposal = folder;
    if (!proposal.isEmpty() && !proposal.endsWith(QLatin1Char('/')))
        proposal += QLatin1Char('/');
    return proposal + mediaDisplayName(source) + QLatin1Char(' ') +
           now.toString(QStringLiteral("yyyy-MM-dd hh_mm_ss_zzz"));
}

// The FLV engine's picture as shown, at the control's size: its view's last picture, or the
// control itself (before the first picture, or without a view).
QImage flashPicture(FlashPlayerControl& control)
{
    if (VideoView* view = control.view()) {
        const QImage frame = view->lastFrame();
        if (!frame.isNull())
            return frame;
    }
    return control.grab().toImage();
}

// Writes `picture` to `path` (replacing any file there) as the type of `type`; returns the
// system's reason on failure, when no part of the file is left behind, and empty on success.
QString writePicture(const QImage& picture, const QString& path, const PictureType& type)
{
    // Encoded in memory first, so that a failing write reports the system's own reason.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, type.writerFormat);
    const bool bitmap = qstrcmp(type.writerFormat, "bmp") == 0;
    if (qstrcmp(type.writerFormat, "jpeg") == 0) {
        writer.setQuality(90);
        writer.setProgressiveScanWrite(true);
    }
    if (!writer.write(picture.convertToFormat(bitmap ? QImage::Format_RGB888 : QImage::Format_RGB32)))
        return writer.errorString();

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return file.errorString();
    for (qsizetype written = 0; written < encoded.size();) {
        const qint64 count = file.write(encoded.constData() + written, encoded.size() - written);
        if (count <= 0) {
            const QString error = file.errorString();
            file.close();
            file.remove();
            return error;
        }
        written += qsizetype(count);
    }
    return QString();
}

} // namespace

// The picture comes first: the FLV engine's is taken at once, the media engine's arrives a moment
// later (playback goes on meanwhile). The FLV engine without an FLV stops at CheckMediaLoaded's
// message. The media engine with nothing open yields an empty picture: the dialog is still offered
// and the type and folder are remembered, but no file is written.
void FormMaster::ActionPhotoExecute()
{
    if (snapshotOwner == this)
        return;

    const auto save = [this](const QImage& picture, const QString& source) {
        snapshotOwner = this;
        const auto done = qScopeGuard([] { snapshotOwner = nullptr; });
        Configuration& config = m_data.configuration();
        const QString folder = QString::fromUtf8(
            config.readString(kSection, kFolderKey,
                              existingStandardFolder(QStandardPaths::PicturesLocation).toUtf8()));
        int typeIndex = config.readInteger(kSection, kTypeKey, 1);
        const QString title = text("messages", "SaveImageTitle");
        const QString proposal = proposedPictureName(folder, source, QDateTime::currentDateTime());
        const QString chosen =
            m_data.interaction().chooseSaveFile(title, folder, proposal, pictureFilters(), typeIndex);
        if (chosen.isEmpty())
            return;

        if (typeIndex >= 1 && typeIndex <= int(std::size(kPictureTypes))) {
            const PictureType& type = kPictureTypes[typeIndex - 1];
            config.writeInteger(kSection, kTypeKey, typeIndex);
            if (!picture.isNull()) {
                // The type's extension is added even when the name already ends with one.
                const QString error = writePicture(picture, chosen + QLatin1String(type.extension), type);
                if (!error.isEmpty()) {
                    m_data.messageBox(error, Interaction::MessageKind::Error);
                    return;
                }
            }
        } else {
            m_data.messageBox(text("messages", "SaveImageInvalidExtension"), Interaction::MessageKind::Error);
        }
        config.writeString(kSection, kFolderKey, QFileInfo(chosen).absolutePath().toUtf8());
    };

    if (refusedWithoutFlv())
        return;
    if (flashActive()) {
        save(flashPicture(*m_flashControl), m_session->flvSource());
        return;
    }
    snapshotOwner = this;
    // The reply is dropped with the engine, which dies with this window.
    MediaEngine& media = m_session->mediaEngine();
    media.captureFrame([save, source = media.fileName()](const QImage& picture) { save(picture, source); });
}

} // namespace tavimo
