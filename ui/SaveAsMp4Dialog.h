#pragma once

#include "FlvSaveJob.h"

#include <functional>
#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavimo {

class Interaction;

// The "Save as MP4" window: each file with a progress bar and its time left while FlvSaveJob copies
// them, then "Saved as NAME.mp4" (or why not), and a button that shows the selected copy in the
// file manager. Before anything is written it asks, through `interaction`, whether to replace each
// copy that exists already. Cancel and closing stop the copying; a copy stopped half-way leaves no
// file. The player goes on playing meanwhile: the copying runs on a worker thread.
//
// Its texts are those of section "flvcheck" of the language files under the keys of texts().
class SaveAsMp4Dialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveAsMp4Dialog)

public:
    // The text of a key of section "flvcheck" in the user's language; empty when it has none.
    using Texts = std::function<QString(const QString& key)>;
    // Shows a file in the file manager.
    using Reveal = std::function<void(const QString& path)>;

    // Asks about existing copies, then starts at once.
    SaveAsMp4Dialog(const QStringList& paths, Interaction& interaction, Texts texts = {},
                    QWidget* parent = nullptr);
    ~SaveAsMp4Dialog() override;

    // The window's keys of section "flvcheck" and their English texts.
    static const QList<std::pair<QString, QString>>& texts();
    // The file manager's own window on `path`, its file selected (the desktop's FileManager1
    // service); the folder opened as the desktop opens folders when there is no such service.
    static void revealInFileManager(const QString& path);

    const FlvSaveJob& job() const { return m_job; }
    // Replaces revealInFileManager(), for the tests.
    void setReveal(Reveal reveal) { m_reveal = std::move(reveal); }
    void cancel();
    void reject() override;

signals:
    void finished();

private:
    QString text(const QString& key, const QStringList& args = {}) const;
    void showEntry(int index);
    void revealSelected();
    QString selectedCopy() const;

    FlvSaveJob m_job;
    Interaction& m_interaction;
    Texts m_texts;
    Reveal m_reveal;
    QLabel* m_summary = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_show = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace tavimo
