/*
 * Runs an FLV check, and later a repair, on a worker thread and shows the outcome in a table, a
 * problem list and a summary line. Both jobs go through startWork, which resets the shared flags,
 * starts the thread and calls a closing function in the window's thread once the worker has ended.
 * The worker hands its result over in m_scan or m_repair and reports its position through two
 * atomics that a timer polls, so it touches no widget. Only one job may run at a time, and a
 * repair needs the m_scan of a completed check.
 */
#include "FlvCheckDialog.h"

#include "Interaction.h"
#include "UiTexts.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tavimo {

namespace {

// English fallback texts, searched from top to bottom by text(). The number and order of the
// placeholders must match what the callers pass: "dialog.problems" gets the count, then the worst
// severity, then the duration.
const QList<std::pair<QString, QString>> DialogTexts = {
    {QStringLiteral("dialog.title"), QStringLiteral("Check and repair FLV - %1")},
    {QStringLiteral("dialog.checking"), QStringLiteral("Checking %1...")},
    {QStringLiteral("dialog.key"), QStringLiteral("Key")},
    {QStringLiteral("dialog.declared"), QStringLiteral("Declared")},
    {QStringLiteral("dialog.actual"), QStringLiteral("Actual")},
    {QStringLiteral("dialog.status"), QStringLiteral("Status")},
    {QStringLiteral("dialog.severity"), QStringLiteral("Severity")},
    {QStringLiteral("dialog.offset"), QStringLiteral("Offset")},
    {QStringLiteral("dialog.problem"), QStringLiteral("Problem")},
    {QStringLiteral("dialog.save"), QStringLiteral("Save repaired copy...")},
    {QStringLiteral("dialog.cancel"), QStringLiteral("Cancel")},
    {QStringLiteral("dialog.close"), QStringLiteral("Close")},
    {QStringLiteral("dialog.saveTitle"), QStringLiteral("Save repaired copy")},
    {QStringLiteral("dialog.filter"), QStringLiteral("FLV files (*.flv)")},
    {QStringLiteral("dialog.repairedName"), QStringLiteral("%1 (repaired)")},
    {QStringLiteral("status.agrees"), QStringLiteral("agrees")},
    {QStringLiteral("status.differs"), QStringLiteral("differs")},
    {QStringLiteral("status.missing"), QStringLiteral("missing")},
    {QStringLiteral("severity.info"), QStringLiteral("note")},
    {QStringLiteral("severity.warning"), QStringLiteral("warning")},
    {QStringLiteral("severity.error"), QStringLiteral("error")},
    {QStringLiteral("severity.fatal"), QStringLiteral("fatal")},
    {QStringLiteral("dialog.cancelled"), QStringLiteral("The check was cancelled.")},
    {QStringLiteral("dialog.notFlv"), QStringLiteral("This is not an FLV file.")},
    {QStringLiteral("dialog.clean"), QStringLiteral("No problems found. Duration: %1 s.")},
    {QStringLiteral("dialog.notes"), QStringLiteral("No problems found; notes: %1. Duration: %2 s.")},
    {QStringLiteral("dialog.problems"), QStringLiteral("Problems found: %1; the worst: %2. Duration: %3 s.")},
    {QStringLiteral("dialog.writing"), QStringLiteral("Writing %1...")},
    {QStringLiteral("dialog.saved"), QStringLiteral("The repaired copy was saved as %1.")},
    {QStringLiteral("dialog.saveCancelled"), QStringLiteral("Saving the repaired copy was cancelled.")},
};

// Missing leaves the switch and shares the final return, which also gives a value outside the
// enumeration a valid key.
QString statusKey(FlvComparison::Status status)
{
    switch (status) {
    case FlvComparison::Status::Agrees:
        return QStringLiteral("status.agrees");
    case FlvComparison::Status::Differs:
        return QStringLiteral("status.differs");
    case FlvComparison::Status::Missing:
        break;
    }
    return QStringLiteral("status.missing");
}

// Relies on flvSeverityName giving the endings used in DialogTexts: "info", "warning", "error" and
// "fatal". A new severity needs a row there as well.
QString severityKey(FlvSeverity severity)
{
    return QStringLiteral("severity.") + flvSeverityName(severity);
}

} // namespace

const QList<std::pair<QString, QString>>& FlvCheckDialog::dialogTexts()
{
    return DialogTexts;
}

// Lends flvText a lookup that answers with an empty string for a key it does not know. The
// constructor already calls this for the title, so m_texts has to be set in the initialiser list.
QString FlvCheckDialog::text(const QString& key, const QStringList& args) const
{
    // The language's text, else English: the window's own, else the library's.
    return flvText(key, args, [this](const QString& wanted) {
        // An empty translation counts as none, and so does an empty m_texts, which must not be
        // called.
        if (const QString translated = m_texts ? m_texts(wanted) : QString(); !translated.isEmpty())
            return translated;
        for (const auto& [name, english] : DialogTexts)
            if (name == wanted)
                return english;
        return QString();
    });
}

// The check starts as the last step, because startWork uses the progress bar, both job buttons and
// the timer; all of them must exist by then.
FlvCheckDialog::FlvCheckDialog(const QString& path, Interaction& interaction, Texts texts, QWidget* parent)
    : QDialog(parent), m_path(path), m_interaction(interaction), m_texts(std::move(texts))
{
    setWindowTitle(text(QStringLiteral("dialog.title"), {QFileInfo(path).fileName()}));
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(text(QStringLiteral("dialog.checking"), {QFileInfo(path).fileName()}), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // Thousandths, the unit updateProgress computes in.
    m_progress->setRange(0, 1000);
    layout->addWidget(m_progress);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("comparison"));
    m_table->setHorizontalHeaderLabels(
        {text(QStringLiteral("dialog.key")), text(QStringLiteral("dialog.declared")),
         text(QStringLiteral("dialog.actual")), text(QStringLiteral("dialog.status"))});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 3);

    m_problems = new QTreeWidget(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    m_problems->setRootIsDecorated(false);
    m_problems->setHeaderLabels({text(QStringLiteral("dialog.severity")),
                                 text(QStringLiteral("dialog.offset")),
                                 text(QStringLiteral("dialog.problem"))});
    m_problems->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_problems->header()->setStretchLastSection(true);
    layout->addWidget(m_problems, 2);

    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(text(QStringLiteral("dialog.save")), QDialogButtonBox::ActionRole);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setEnabled(false);
    // The reject role only affects the button's placement here: the box's rejected signal is not
    // connected, so Cancel stops the job and leaves the window open.
    m_cancelButton = buttons->addButton(text(QStringLiteral("dialog.cancel")), QDialogButtonBox::RejectRole);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    QPushButton* close =
        buttons->addButton(text(QStringLiteral("dialog.close")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    layout->addWidget(buttons);
    connect(m_save, &QPushButton::clicked, this, &FlvCheckDialog::saveRepairedCopy);
    connect(m_cancelButton, &QPushButton::clicked, this, &FlvCheckDialog::cancel);
    connect(close, &QPushButton::clicked, this, &FlvCheckDialog::reject);

    m_progressTimer = new QTimer(this);
    // The worker may report as often as it likes; the bar is redrawn at most ten times a second.
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &FlvCheckDialog::updateProgress);
    startScan();
}

FlvCheckDialog::~FlvCheckDialog()
{
    // The worker reads members of this window: it must end before they go.
    m_cancel = true;
    // Still set when the thread has ended but its queued finished handler has not run. That
    // handler is dropped with the window, so the thread object has to be deleted here.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void FlvCheckDialog::reject()
{
    // Only asks the worker to stop; the waiting is left to the destructor.
    cancel();
    QDialog::reject();
}

void FlvCheckDialog::cancel()
{
    // The job sees the flag through its options and ends by itself. Until its finished handler has
    // run, isBusy() stays true.
    m_cancel = true;
}

// `work` runs in the worker thread, `done` in the window's. No job may be under way, since
// m_worker would be overwritten: the constructor has none yet and saveRepairedCopy checks
// isBusy().
void FlvCheckDialog::startWork(std::function<void()> work, std::function<void()> done)
{
    // Cleared before the thread starts, or an earlier Cancel would stop the new job at once.
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_progress->setValue(0);
    m_progress->show();
    m_cancelButton->setEnabled(true);
    m_save->setEnabled(false);
    m_worker = QThread::create(std::move(work));
    // With the window as context the handler is queued to its thread, so `done` may use widgets
    // and read what the worker wrote.
    connect(m_worker, &QThread::finished, this, [this, done = std::move(done)] {
        m_worker->deleteLater();
        // Cleared before `done` runs, so that isBusy() is already false for whoever hears the
        // signals emitted there.
        m_worker = nullptr;
        m_progressTimer->stop();
        m_progress->setValue(m_progress->maximum());
        m_cancelButton->setEnabled(false);
        done();
    });
    m_progressTimer->start();
    m_worker->start();
}

void FlvCheckDialog::updateProgress()
{
    // Read once, so the value tested against zero is also the divisor. Zero means nothing has been
    // reported yet. With 3,000,000 of 12,000,000 done the bar stands at 250.
    const qint64 total = m_total;
    if (total > 0)
        m_progress->setValue(int(1000 * m_done / total));
}

void FlvCheckDialog::startScan()
{
    startWork(
        [this] {
            FlvScanOptions options;
            options.cancel = &m_cancel;
            options.progress = [this](qint64 done, qint64 total) {
                m_done = done;
                m_total = total;
            };
            // The worker replaces m_scan here; the window reads it from showScan on, after the
            // thread has ended.
            m_scan = scanFlvFile(m_path, options);
        },
        [this] {
            showScan();
            emit scanFinished();
        });
}

// Fills both lists afresh from m_scan, then picks the summary and decides whether a repair can be
// offered.
void FlvCheckDialog::showScan()
{
    m_table->setRowCount(int(m_scan.comparison.size()));
    for (int row = 0; row < m_scan.comparison.size(); ++row) {
        const FlvComparison& item = m_scan.comparison.at(row);
        const QStringList cells = {item.key, item.declared, item.actual, text(statusKey(item.status))};
        for (int column = 0; column < cells.size(); ++column) {
            auto* cell = new QTableWidgetItem(cells.at(column));
            // The full text stays readable when the column is too narrow for it.
            cell->setToolTip(cells.at(column));
            if (item.status != FlvComparison::Status::Agrees)
                cell->setForeground(item.status == FlvComparison::Status::Differs ? QColor(0xB0, 0x20, 0x20)
                                                                                  : QColor(0x80, 0x80, 0x80));
            m_table->setItem(row, column, cell);
        }
    }
    m_problems->clear();
    int notes = 0;
    for (const FlvProblem& problem : m_scan.problems) {
        const QString message = text(problem.textKey, problem.args);
        // The offset is shown in hexadecimal, padded to eight digits: 300 becomes 0x0000012c.
        auto* item = new QTreeWidgetItem(
            m_problems, {text(severityKey(problem.severity)),
                         QStringLiteral("0x%1").arg(problem.offset, 8, 16, QLatin1Char('0')), message});
        item->setToolTip(2, message);
        // Notes are listed with the rest but are not counted as problems: five entries with two
        // notes give three problems in the summary.
        notes += problem.severity == FlvSeverity::Info ? 1 : 0;
    }

    const QString duration = uiDecimal(m_scan.duration(), 3); // with the language's decimal separator
    const qsizetype problems = m_scan.problems.size() - notes;
    // The order matters: a cancelled scan is reported as such before its other fields are looked
    // at, and the lists count only for a real FLV file.
    if (m_scan.cancelled)
        m_summary->setText(text(QStringLiteral("dialog.cancelled")));
    else if (!m_scan.isFlv)
        m_summary->setText(text(QStringLiteral("dialog.notFlv")));
    else if (m_scan.problems.isEmpty())
        m_summary->setText(text(QStringLiteral("dialog.clean"), {duration}));
    else if (problems == 0)
        m_summary->setText(text(QStringLiteral("dialog.notes"), {QString::number(notes), duration}));
    else
        m_summary->setText(
            text(QStringLiteral("dialog.problems"),
                 {QString::number(problems), text(severityKey(m_scan.worstSeverity())), duration}));
    // A repair needs a whole scan and at least one audio or video stream to write.
    m_save->setEnabled(m_scan.isFlv && m_scan.complete && (m_scan.hasAudio() || m_scan.hasVideo()));
}

void FlvCheckDialog::saveRepairedCopy()
{
    // Tested here too, as callers other than the button can reach this method.
    if (isBusy() || !m_scan.complete)
        return;
    // "movie.flv" -> "movie (repaired).flv", beside the original.
    const QFileInfo info(m_path);
    // A file without an extension gets "flv". completeBaseName drops only the last extension, so
    // "a.b.flv" is proposed as "a.b (repaired).flv".
    const QString suffix = info.suffix().isEmpty() ? QStringLiteral("flv") : info.suffix();
    const QString proposed =
        text(QStringLiteral("dialog.repairedName"), {info.completeBaseName()}) + u'.' + suffix;
    int filterIndex = 1;
    const QString chosen =
        m_interaction.chooseSaveFile(text(QStringLiteral("dialog.saveTitle")), info.absolutePath(), proposed,
                                     {text(QStringLiteral("dialog.filter"))}, filterIndex);
    // No file was chosen: nothing has been started yet, so the window stays as it was.
    if (chosen.isEmpty())
        return;
    // Set before the thread starts, because the worker reads it.
    m_repairPath = chosen;
    m_summary->setText(text(QStringLiteral("dialog.writing"), {QFileInfo(chosen).fileName()}));
    startWork(
        [this] {
            FlvRepairOptions options;
            options.cancel = &m_cancel;
            options.progress = [this](qint64 done, qint64 total) {
                m_done = done;
                m_total = total;
            };
            // Reads m_scan in the worker thread, which holds as long as no second job can replace
            // it meanwhile.
            m_repair = repairFlvFile(m_scan, m_repairPath, options);
        },
        [this] {
            // startWork disabled the button. The scan is still valid after any outcome, so another
            // copy can be saved or a failed one tried again.
            m_save->setEnabled(true);
            if (m_repair.ok) {
                const QString saved = text(QStringLiteral("dialog.saved"), {m_repairPath});
                // The empty entry makes a blank line between the heading and the list of changes.
                QStringList lines = {saved, QString()};
                for (const FlvRepairChange& change : m_repair.changes)
                    lines.append(text(change.textKey, change.args));
                m_summary->setText(saved);
                m_interaction.showMessage(lines.join(u'\n'), Interaction::MessageKind::Information,
                                          Interaction::Buttons::Ok);
            } else if (m_repair.cancelled) {
                m_summary->setText(text(QStringLiteral("dialog.saveCancelled")));
            } else {
                const QString error = text(m_repair.failure.textKey, m_repair.failure.args);
                m_summary->setText(error);
                m_interaction.showMessage(error, Interaction::MessageKind::Error, Interaction::Buttons::Ok);
            }
            // Sent last, when the summary is set and the message call has returned.
            emit repairFinished(m_repair.ok);
        });
}

} // namespace tavimo
