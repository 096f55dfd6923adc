#pragma once

#include "Interaction.h"

#include <QList>
#include <QStringList>

#include <deque>
#include <optional>

// Answers the program's questions from a script and logs every question asked, in order.
class ScriptedInteraction final : public tavimo::Interaction
{
public:
    // Answers to Yes/No questions, in order; OK boxes take none. Unscripted questions get No.
    std::deque<bool> yesNoAnswers;
    // Index the language chooser returns; -2 means "keep the preselected item".
    int languageAnswer = -2;
    // Index the skin chooser returns; -1 cancels.
    int skinAnswer = -1;

    // The open-file dialog's answer (empty cancels) and the input box's (nullopt cancels).
    QString openFileAnswer;
    std::optional<QString> inputAnswer;
    QString openFileStartFolder;
    QStringList openFileFilters;
    // The save-file dialog's answer (empty cancels) and the type it reports chosen (nullopt keeps
    // the preselected one), and what it was given.
    QString saveFileAnswer;
    std::optional<int> saveFilterAnswer;
    QString saveFileTitle;
    QString saveFileStartFolder;
    QString saveFileProposal;
    QStringList saveFileFilters;
    int saveFilterPreselected = 0;

    // The multiple-file open dialog's answer (empty cancels) and what it was given.
    QStringList openFilesAnswer;
    QString openFilesStartFolder;
    QStringList openFilesFilters;
    // The folder chooser's answer (empty cancels) and the folder it started in.
    QString folderAnswer;
    QString folderStartFolder;

    QStringList log;
    QStringList languageChoices;
    int languagePreselected = -1;
    QString skinTitle;

    bool showMessage(const QString& text, MessageKind kind, Buttons buttons) override
    {
        log.append(QStringLiteral("message:") + text);
        lastKind = kind;
        if (buttons != Buttons::YesNo)
            return false;
        if (yesNoAnswers.empty())
            return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    void showPlainMessage(const QString& text) override { log.append(QStringLiteral("plain:") + text); }
    int chooseLanguage(const QStringList& names, int preselected) override
    {
        log.append(QStringLiteral("language"));
        languageChoices = names;
        languagePreselected = preselected;
        return languageAnswer == -2 ? preselected : languageAnswer;
    }
    int chooseSkin(const QString& title, const QStringList&, int) override
    {
        log.append(QStringLiteral("skin"));
        skinTitle = title;
        return skinAnswer;
    }

    QString chooseOpenFile(const QString& title, const QString& startFolder, const QStringList& filters) override
    {
        log.append(QStringLiteral("open:") + title);
        openFileStartFolder = startFolder;
        openFileFilters = filters;
        return openFileAnswer;
    }
    QStringList chooseOpenFiles(const QString& title, const QString& startFolder,
                                const QStringList& filters) override
    {
        log.append(QStringLiteral("openfiles:") + title);
        openFilesStartFolder = startFolder;
        openFilesFilters = filters;
        return openFilesAnswer;
    }
    QString chooseFolder(const QString& title, const QString& startFolder) override
    {
        log.append(QStringLiteral("folder:") + title);
        folderStartFolder = startFolder;
        return folderAnswer;
    }
    QString chooseSaveFile(const QString& title, const QString& startFolder, const QString& proposedFile,
                           const QStringList& filters, int& filterIndex) override
    {
        log.append(QStringLiteral("save:") + title);
        saveFileTitle = title;
        saveFileStartFolder = startFolder;
        saveFileProposal = proposedFile;
        saveFileFilters = filters;
        saveFilterPreselected = filterIndex;
        if (!saveFileAnswer.isEmpty() && saveFilterAnswer)
            filterIndex = *saveFilterAnswer;
        return saveFileAnswer;
    }
    bool inputText(const QString& caption, const QString& prompt, QString& text) override
    {
        log.append(QStringLiteral("input:") + caption + QLatin1Char('|') + prompt);
        if (!inputAnswer)
            return false;
        text = *inputAnswer;
        return true;
    }

    // The choices the last input box with a list offered.
    QStringList inputChoices;
    bool inputTextWithChoices(const QString& caption, const QString& prompt, const QStringList& choices,
                              QString& text) override
    {
        inputChoices = choices;
        return inputText(caption, prompt, text);
    }

    MessageKind lastKind = MessageKind::Information;
};
