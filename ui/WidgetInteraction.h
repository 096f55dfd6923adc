#pragma once

#include "Interaction.h"

class QWidget;

namespace tavimo {

// The program's own answers to Interaction: modal dialogs over the main window.
class WidgetInteraction final : public Interaction
{
public:
    // Dialogs are centred over `parent` when it is set (it may be set later, once the main window
    // exists).
    void setParentWidget(QWidget* parent) { m_parent = parent; }

    bool showMessage(const QString& text, MessageKind kind, Buttons buttons) override;
    void showPlainMessage(const QString& text) override;
    int chooseLanguage(const QStringList& names, int preselected) override;
    int chooseSkin(const QString& title, const QStringList& names, int current) override;
    QString chooseOpenFile(const QString& title, const QString& startFolder, const QStringList& filters) override;
    QStringList chooseOpenFiles(const QString& title, const QString& startFolder,
                                const QStringList& filters) override;
    QString chooseFolder(const QString& title, const QString& startFolder) override;
    QString chooseSaveFile(const QString& title, const QString& startFolder, const QString& proposedFile,
                           const QStringList& filters, int& filterIndex) override;
    bool inputText(const QString& caption, const QString& prompt, QString& text) override;
    bool inputTextWithChoices(const QString& caption, const QString& prompt, const QStringList& choices,
                              QString& text) override;

private:
    QWidget* m_parent = nullptr;
};

} // namespace tavimo
