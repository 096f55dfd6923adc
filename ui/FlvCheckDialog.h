#pragma once

#include "FlvRepair.h"
#include "FlvScanner.h"

#include <atomic>
#include <functional>
#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;
class QTimer;
class QTreeWidget;

namespace tavimo {

class Interaction;

// The FLV check window: what the file's onMetaData declares beside what the file holds, the
// problems found, and "Save repaired copy...". The scan and the repair run on a worker thread with
// a progress bar; closing the window or Cancel stops them.
//
// Its texts, the problems' and the repair's among them, are those of section "flvcheck" of the
// language files, under the keys of FlvProblem.h and of dialogText() (dialogTextKeys()).
class FlvCheckDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvCheckDialog)

public:
    // The text of a key of section "flvcheck" in the user's language; empty when it has none (the
    // window then uses English).
    using Texts = std::function<QString(const QString& key)>;

    // Starts checking `path` at once. The save dialog and the messages go through `interaction`.
    FlvCheckDialog(const QString& path, Interaction& interaction, Texts texts = {},
                   QWidget* parent = nullptr);
    ~FlvCheckDialog() override;

    // The window's own keys of section "flvcheck" and their English texts.
    static const QList<std::pair<QString, QString>>& dialogTexts();

    bool isBusy() const { return m_worker != nullptr; }
    const FlvScan& scan() const { return m_scan; }
    // Asks where to save, then writes the repaired copy there (the button does this).
    void saveRepairedCopy();
    // Stops the scan or repair under way.
    void cancel();
    // Closing stops the work too.
    void reject() override;

signals:
    void scanFinished();
    // `ok` false when the repair failed or was cancelled.
    void repairFinished(bool ok);

private:
    // The text of `key` (the window's or FlvProblem.h's) with `args` in place of %1, %2...
    QString text(const QString& key, const QStringList& args = {}) const;
    void startScan();
    void showScan();
    void startWork(std::function<void()> work, std::function<void()> done);
    void updateProgress();

    QString m_path;
    Interaction& m_interaction;
    Texts m_texts;
    FlvScan m_scan;
    FlvRepairResult m_repair;
    QString m_repairPath;
    std::atomic<bool> m_cancel{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
    QThread* m_worker = nullptr;

    QLabel* m_summary = nullptr;
    QProgressBar* m_progress = nullptr;
    QTableWidget* m_table = nullptr;
    QTreeWidget* m_problems = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QTimer* m_progressTimer = nullptr;
};

} // namespace tavimo
