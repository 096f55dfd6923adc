// Recording a live stream from the main window: the popup menu's entry, the "REC" line over the
// picture while it runs, and what became of it. The recording itself is the session's.
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "NoticeText.h"
#include "PlaybackSession.h"
#include "StandardFolders.h"
#include "StreamRecorder.h"
#include "TimeFormat.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

namespace tavimo {

void FormMaster::connectRecording()
{
    m_recordingLine = new QLabel(m_panelPlayer);
    m_recordingLine->setObjectName(QStringLiteral("LabelRecording"));
    // Over the picture, whatever the skin: white on red.
    m_recordingLine->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(200, 0, 0, 200); "
                                                  "padding: 3px 8px; border-radius: 3px; }"));
    m_recordingLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_recordingLine->hide();
    auto* clock = new QTimer(this);
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, &FormMaster::showRecordingLine);

    StreamRecorder& recorder = m_session->recorder();
    connect(&recorder, &StreamRecorder::activeChanged, this, [this, clock](bool active) {
        setToggleCheck("MenuItemRecordStream", active);
        if (active) {
            clock->start();
            showRecordingLine();
        } else {
            clock->stop();
            m_recordingLine->hide();
        }
    });
    connect(&recorder, &StreamRecorder::finished, this, [this](const QStringList& files, const Notice& notice) {
        const QString problem = noticeText(notice);
        QStringList names;
        for (const QString& file : files)
            names.append(QFileInfo(file).fileName());
        QString message = text("messages", "Recorded") + QLatin1Char(' ') + names.join(QStringLiteral(", "));
        if (!problem.isEmpty())
            message = problem + QStringLiteral("\r\n\r\n") + message;
        // Several recordings finished at once (a start that found more than one left unfinished):
        // offered as one file.
        if (files.size() > 1) {
            if (m_data.messageBox(message + QStringLiteral("\r\n\r\n") + text("messages", "JoinPartsQuestion"),
                                  Interaction::MessageKind::Confirmation, Interaction::Buttons::YesNo))
                joinFiles(files);
            return;
        }
        m_data.messageBox(message, problem.isEmpty() ? Interaction::MessageKind::Information
                                                     : Interaction::MessageKind::Error);
    });
    // Recordings under way are noted beside the configuration: one that a crash or a power cut
    // left unfinished is finished at this start, and said so.
    recorder.setJournal(m_data.AppDir() + QStringLiteral("recordings-under-way"));
    recorder.recoverUnfinished();
    // Asked for on the command line: the stream given is recorded once it is known to be live.
    if (!m_context.recordFile.isEmpty()) {
        connect(m_session, &PlaybackSession::liveChanged, this, [this](bool live) {
            if (live && !m_commandLineRecordingStarted) {
                m_commandLineRecordingStarted = true;
                if (!m_session->startRecording(m_context.recordFile) && !m_session->recorder().error().isEmpty())
                    m_data.messageBox(noticeText(m_session->recorder().error()), Interaction::MessageKind::Error);
            }
        });
    }
}

void FormMaster::MenuItemRecordStreamClick()
{
    StreamRecorder& recorder = m_session->recorder();
    if (recorder.active()) {
        recorder.stop();
        return;
    }
    if (!m_session->live())
        return;
    const QString name = m_session->displayName() + QLatin1Char(' ') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) +
                         QStringLiteral(".flv");
    int type = 1;
    const QString chosen = m_data.interaction().chooseSaveFile(
        text("messages", "RecordStreamTitle"), existingStandardFolder(QStandardPaths::MoviesLocation), name,
        {QStringLiteral("FLASH VIDEO (*.flv)")}, type);
    if (chosen.isEmpty())
        return;
    const QString path = chosen.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive) ? chosen
                                                                                     : chosen + QStringLiteral(".flv");
    if (!m_session->startRecording(path) && !recorder.error().isEmpty())
        m_data.messageBox(noticeText(recorder.error()), Interaction::MessageKind::Error);
}

void FormMaster::showRecordingLine()
{
    m_recordingLine->setText(text("notices", "Recording").arg(FormatTime(int(m_session->recorder().seconds()))));
    // The size must follow the new text before the move, which uses the width to keep the label 8
    // pixels from the right edge. In a panel 640 wide, a label of 100 goes to 640 - 100 - 8 = 532;
    // in a panel of 90 the result is negative and qMax holds it at 8.
    m_recordingLine->adjustSize();
    m_recordingLine->move(qMax(8, m_panelPlayer->width() - m_recordingLine->width() - 8), 8);
    m_recordingLine->raise();
    m_recordingLine->show();
}

// Keeps the stored setting, the session and the menu check in step, so a change of this option
// should come through here.
void FormMaster::setLiveSafeBuffer(bool on)
{
    m_settings.liveSafeBuffer = on;
    m_session->setLiveSafeBuffer(on);
    setToggleCheck("MenuItemLiveSafeBuffer", on);
}

} // namespace tavimo
