#pragma once

#include <functional>
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavimo {

class FlvEditJob;

// The window of a join or of saving a piece: what is written, a progress bar and the time left,
// then "Saved as NAME" with what the copy did (or why not). Cancel and closing stop the work, which
// then leaves no file. The player goes on playing: the work runs on a worker thread.
//
// Its texts are those of section "flvcheck" of the language files under the keys of texts(), and
// the library's own (FlvProblem.h) for what the job reports.
class FlvEditDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvEditDialog)

public:
    using Texts = std::function<QString(const QString& key)>;

    // Takes `job` over and starts it. `titleKey` "edit.joinTitle" or "edit.cutTitle".
    FlvEditDialog(FlvEditJob* job, const QString& titleKey, Texts texts = {}, QWidget* parent = nullptr);
    ~FlvEditDialog() override;

    // The window's keys of section "flvcheck" and their English texts.
    static const QList<std::pair<QString, QString>>& texts();

    const FlvEditJob& job() const { return *m_job; }
    void reject() override;

signals:
    void finished();

private:
    QString text(const QString& key, const QStringList& args = {}) const;
    void showState();

    FlvEditJob* m_job;
    Texts m_texts;
    QLabel* m_status = nullptr;
    QLabel* m_notes = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace tavimo
