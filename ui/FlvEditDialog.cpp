/*
 * Shows the progress and the outcome of one FlvEditJob. The constructor builds the widgets,
 * connects the job's signals and then starts the job; after that the job's changed signal drives
 * showState(), which redraws the window from the job's current state and keeps none of its own.
 * The Cancel button asks the job to stop and leaves the window open to report it, while closing
 * goes through reject(), which stops the job as well.
 */
#include "FlvEditDialog.h"

#include "DialogTexts.h"
#include "FlvEditJob.h"
#include "TimeFormat.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimo {

namespace {

// A new key needs an entry here: dialogText() gives an empty text for one that neither the
// language files nor this table has.
const QList<std::pair<QString, QString>> EnglishTexts = {
    {QStringLiteral("edit.joinTitle"), QStringLiteral("Join into one file")},
    {QStringLiteral("edit.cutTitle"), QStringLiteral("Save A-B")},
    {QStringLiteral("edit.writing"), QStringLiteral("Writing %1...")},
    {QStringLiteral("save.timeLeft"), QStringLiteral("%1 left")},
    {QStringLiteral("save.saved"), QStringLiteral("Saved as %1")},
    {QStringLiteral("save.failed"), QStringLiteral("Not saved: %1")},
    {QStringLiteral("save.cancelled"), QStringLiteral("Cancelled")},
    {QStringLiteral("dialog.cancel"), QStringLiteral("Cancel")},
    {QStringLiteral("dialog.close"), QStringLiteral("Close")},
};

} // namespace

FlvEditDialog::FlvEditDialog(FlvEditJob* job, const QString& titleKey, Texts texts, QWidget* parent)
    : QDialog(parent), m_job(job), m_texts(std::move(texts))
{
    setObjectName(QStringLiteral("FlvEditDialog"));
    // As the job's parent the window deletes it with itself, so m_job stays valid for the window's
    // whole life.
    m_job->setParent(this);
    setWindowTitle(text(titleKey));
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    // showState() scales the job's progress by 1000 to match: 0.25 becomes 250.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    m_notes = new QLabel(this);
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setWordWrap(true);
    layout->addWidget(m_notes);
    auto* buttons = new QDialogButtonBox(this);
    // The role just places the button. The box's own rejected signal is not connected, so Cancel
    // does not close the window.
    m_cancel = buttons->addButton(text(QStringLiteral("dialog.cancel")), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton* close =
        buttons->addButton(text(QStringLiteral("dialog.close")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    layout->addWidget(buttons);
    connect(m_cancel, &QPushButton::clicked, m_job, &FlvEditJob::cancel);
    connect(close, &QPushButton::clicked, this, &FlvEditDialog::reject);
    connect(m_job, &FlvEditJob::changed, this, &FlvEditDialog::showState);
    // There is nothing left to cancel once the job has ended, whatever its outcome.
    connect(m_job, &FlvEditJob::finished, this, [this] {
        m_cancel->setEnabled(false);
        emit finished();
    });
    resize(480, sizeHint().height());
    // Started after the connections, so that no signal is missed; showState() then fills the
    // window without waiting for the first change.
    m_job->start();
    showState();
}

FlvEditDialog::~FlvEditDialog() = default;

const QList<std::pair<QString, QString>>& FlvEditDialog::texts()
{
    return EnglishTexts;
}

QString FlvEditDialog::text(const QString& key, const QStringList& args) const
{
    return dialogText(m_texts, EnglishTexts, key, args);
}

void FlvEditDialog::reject()
{
    // Escape and the title bar's close button arrive here too, through QDialog.
    m_job->cancel();
    QDialog::reject();
}

void FlvEditDialog::showState()
{
    m_bar->setValue(int(m_job->progress() * 1000));
    const QString name = QFileInfo(m_job->target()).fileName();
    if (m_job->running()) {
        QString status = text(QStringLiteral("edit.writing"), {name});
        // A negative value means there is no estimate to show.
        if (m_job->secondsLeft() >= 0)
            status +=
                QStringLiteral(" ") + text(QStringLiteral("save.timeLeft"), {shortClock(m_job->secondsLeft())});
        m_status->setText(status);
        return;
    }
    // The result is read after the check above, once the job no longer runs.
    const FlvEditResult& result = m_job->result();
    // The library's own sentences in the user's language; the remuxer's stay as it wrote them.
    const auto library = [this](const FlvRepairChange& change) {
        return flvText(change.textKey, change.args, m_texts);
    };
    if (result.ok) {
        m_status->setText(text(QStringLiteral("save.saved"), {QFileInfo(result.outPath).fileName()}));
        QStringList notes;
        for (const FlvRepairChange& note : result.notes)
            notes.append(library(note));
        m_notes->setText(notes.join(u'\n'));
    } else if (result.cancelled) {
        m_status->setText(text(QStringLiteral("save.cancelled")));
        // A cancelled job empties the bar; a failed one leaves it where it stopped.
        m_bar->setValue(0);
    } else {
        // Without a text key the failure has no translation, and result.error is shown as it is.
        m_status->setText(text(QStringLiteral("save.failed"),
                               {result.failure.textKey.isEmpty() ? result.error : library(result.failure)}));
    }
}

} // namespace tavimo
