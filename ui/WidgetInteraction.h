#pragma once

#include "Interaction.h"

#include <functional>
#include <QString>

class QWidget;

namespace tavimo {

// The program's own answers to Interaction: modal dialogs over the main window.
class WidgetInteraction final : public Interaction
{
public:
    // Dialogs are centred over `parent` when it is set (it may be set later, once the main window
    // exists).
    void setParentWidget(QWidget* parent) { m_parent = parent; }
    // The text of `key` in section "various" of the user's language, `english` while there is
    // none: the message boxes' buttons (keys "Yes", "No" and "OK").
    using Texts = std::function<QString(const char* key, const char* english)>;
    void setTexts(Texts texts) { m_texts = std::move(texts); }
    // The title of the boxes shown before the main window has one (the first run's questions).
    void setProgramTitle(const QString& title) { m_programTitle = title; }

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
    QString title() const;
    QString buttonText(const char* key, const char* english) const;

    QWidget* m_parent = nullptr;
    Texts m_texts;
    QString m_programTitle;
};

} // namespace tavimo
