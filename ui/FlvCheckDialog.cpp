#include "FlvCheckDialog.h"

#include "Interaction.h"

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

QString statusText(FlvComparison::Status status)
{
    switch (status) {
    case FlvComparison::Status::Agrees:
        return FlvCheckDialog::tr("agrees");
    case FlvComparison::Status::Differs:
        return FlvCheckDialog::tr("differs");
    case FlvComparison::Status::Missing:
        break;
    }
    return FlvCheckDialog::tr("missing");
}

// "movie.flv" -> "movie (repaired).flv", beside the original.
QString proposedName(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QStringLiteral("flv") : info.suffix();
    return info.completeBaseName() + QStringLiteral(" (repaired).") + suffix;
}

} // namespace

FlvCheckDialog::FlvCheckDialog(const QString& path, Interaction& interaction, QWidget* parent)
    : QDialog(parent), m_path(path), m_interaction(interaction)
{
    setWindowTitle(tr("Check and repair FLV - %1").arg(QFileInfo(path).fileName()));
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(tr("Checking %1…").arg(QFileInfo(path).fileName()), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 1000);
    layout->addWidget(m_progress);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("comparison"));
    m_table->setHorizontalHeaderLabels({tr("Key"), tr("Declared"), tr("Actual"), tr("Status")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 3);

    m_problems = new QTreeWidget(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    m_problems->setRootIsDecorated(false);
    m_problems->setHeaderLabels({tr("Severity"), tr("Offset"), tr("Problem")});
    m_problems->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_problems->header()->setStretchLastSection(true);
    layout->addWidget(m_problems, 2);

    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(tr("Save repaired copy…"), QDialogButtonBox::ActionRole);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setEnabled(false);
    m_cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(m_save, &QPushButton::clicked, this, &FlvCheckDialog::saveRepairedCopy);
    connect(m_cancelButton, &QPushButton::clicked, this, &FlvCheckDialog::cancel);
    connect(close, &QPushButton::clicked, this, &FlvCheckDialog::reject);

    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &FlvCheckDialog::updateProgress);
    startScan();
}

FlvCheckDialog::~FlvCheckDialog()
{
    // The worker reads members of this window: it must end before they go.
    m_cancel = true;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void FlvCheckDialog::reject()
{
    cancel();
    QDialog::reject();
}

void FlvCheckDialog::cancel()
{
    m_cancel = true;
}

void FlvCheckDialog::startWork(std::function<void()> work, std::function<void()> done)
{
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_progress->setValue(0);
    m_progress->show();
    m_cancelButton->setEnabled(true);
    m_save->setEnabled(false);
    m_worker = QThread::create(std::move(work));
    connect(m_worker, &QThread::finished, this, [this, done = std::move(done)] {
        m_worker->deleteLater();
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
            m_scan = scanFlvFile(m_path, options);
        },
        [this] {
            showScan();
            emit scanFinished();
        });
}

void FlvCheckDialog::showScan()
{
    m_table->setRowCount(int(m_scan.comparison.size()));
    for (int row = 0; row < m_scan.comparison.size(); ++row) {
        const FlvComparison& item = m_scan.comparison.at(row);
        const QStringList cells = {item.key, item.declared, item.actual, statusText(item.status)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* cell = new QTableWidgetItem(cells.at(column));
            cell->setToolTip(cells.at(column));
            if (item.status != FlvComparison::Status::Agrees)
                cell->setForeground(item.status == FlvComparison::Status::Differs ? QColor(0xB0, 0x20, 0x20)
                                                                                  : QColor(0x80, 0x80, 0x80));
            m_table->setItem(row, column, cell);
        }
    }
    m_problems->clear();
    for (const FlvProblem& problem : m_scan.problems) {
        auto* item = new QTreeWidgetItem(m_problems,
                                         {flvSeverityName(problem.severity),
                                          QStringLiteral("0x%1").arg(problem.offset, 8, 16, QLatin1Char('0')),
                                          problem.message});
        item->setToolTip(2, problem.message);
    }

    const QString duration = QStringLiteral("%1 s").arg(m_scan.duration(), 0, 'f', 3);
    if (m_scan.cancelled)
        m_summary->setText(tr("The check was cancelled."));
    else if (!m_scan.isFlv)
        m_summary->setText(tr("This is not an FLV file."));
    else if (m_scan.problems.isEmpty())
        m_summary->setText(tr("No problems found. Duration %1.").arg(duration));
    else
        m_summary->setText(
            tr("%n problem(s) found, the worst: %1. Duration %2.", nullptr, int(m_scan.problems.size()))
                .arg(flvSeverityName(m_scan.worstSeverity()), duration));
    m_save->setEnabled(m_scan.isFlv && m_scan.complete && (m_scan.hasAudio() || m_scan.hasVideo()));
}

void FlvCheckDialog::saveRepairedCopy()
{
    if (isBusy() || !m_scan.complete)
        return;
    int filterIndex = 1;
    const QString chosen =
        m_interaction.chooseSaveFile(tr("Save repaired copy"), QFileInfo(m_path).absolutePath(),
                                     proposedName(m_path), {tr("FLV files (*.flv)")}, filterIndex);
    if (chosen.isEmpty())
        return;
    m_repairPath = chosen;
    m_summary->setText(tr("Writing %1…").arg(QFileInfo(chosen).fileName()));
    startWork(
        [this] {
            FlvRepairOptions options;
            options.cancel = &m_cancel;
            options.progress = [this](qint64 done, qint64 total) {
                m_done = done;
                m_total = total;
            };
            m_repair = repairFlvFile(m_scan, m_repairPath, options);
        },
        [this] {
            m_save->setEnabled(true);
            if (m_repair.ok) {
                m_summary->setText(tr("The repaired copy was saved as %1.").arg(m_repairPath));
                QStringList changes;
                for (const FlvRepairChange& change : m_repair.changes)
                    changes.append(change.text());
                m_interaction.showMessage(
                    tr("The repaired copy was saved as %1.\n\n%2").arg(m_repairPath, changes.join(u'\n')),
                    Interaction::MessageKind::Information, Interaction::Buttons::Ok);
            } else if (m_repair.cancelled) {
                m_summary->setText(tr("Saving the repaired copy was cancelled."));
            } else {
                m_summary->setText(m_repair.error);
                m_interaction.showMessage(m_repair.error, Interaction::MessageKind::Error,
                                          Interaction::Buttons::Ok);
            }
            emit repairFinished(m_repair.ok);
        });
}

} // namespace tavimo
