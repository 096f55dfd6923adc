#pragma once

#include <QString>
#include <QStringList>

namespace tavimo {

// Every modal question the program asks goes through this interface, so tests can answer them.
// The program's own implementation shows skinned modal dialogs. User-interface thread only.
class Interaction
{
public:
    enum class MessageKind
    {
        Error,
        Information,
        Confirmation,
    };
    enum class Buttons
    {
        Ok,
        YesNo,
    };

    virtual ~Interaction() = default;

    // The data module's message box. Returns true when the user answered Yes; OK-only boxes
    // return false.
    virtual bool showMessage(const QString& text, MessageKind kind, Buttons buttons) = 0;

    // A plain box for the rare case where even the texts of the program are missing.
    virtual void showPlainMessage(const QString& text) = 0;

    // The language chooser over `names` (already sorted) with `preselected` selected (-1: none).
    // It has no cancel. Returns the selected index when it closes, -1 when nothing is selected.
    virtual int chooseLanguage(const QStringList& names, int preselected) = 0;

    // The skin chooser titled `title` over the skins' names with `current` selected. Returns the
    // chosen index, or -1 when the user cancels.
    virtual int chooseSkin(const QString& title, const QStringList& names, int current) = 0;

    // The open-file dialog for one file, starting in `startFolder`, with `filters` in Qt's
    // "Description (*.a *.b)" form, the first preselected. Returns the chosen path; empty when
    // cancelled.
    virtual QString chooseOpenFile(const QString& title, const QString& startFolder,
                                   const QStringList& filters) = 0;

    // The open-file dialog allowing several files, otherwise as chooseOpenFile(). Returns the
    // chosen paths in the dialog's order; empty when cancelled.
    virtual QStringList chooseOpenFiles(const QString& title, const QString& startFolder,
                                        const QStringList& filters) = 0;

    // The folder chooser, starting in `startFolder`. Returns the chosen folder; empty when cancelled.
    virtual QString chooseFolder(const QString& title, const QString& startFolder) = 0;

    // The save-file dialog, starting in `startFolder` with `proposedFile` (a path or a bare name)
    // as the file's name, over `filters` in Qt's "Description (*.a)" form. `filterIndex` counts
    // from 1: the type preselected on the way in, the type chosen on the way out. It adds no
    // extension and replaces an existing file without asking. Returns the chosen path; empty when
    // cancelled.
    virtual QString chooseSaveFile(const QString& title, const QString& startFolder,
                                   const QString& proposedFile, const QStringList& filters,
                                   int& filterIndex) = 0;

    // The input box: a caption, a prompt and an edit field starting with `text`. Returns false
    // when cancelled; otherwise `text` holds what the user typed.
    virtual bool inputText(const QString& caption, const QString& prompt, QString& text) = 0;

    // The input box with earlier entries to pick from: an editable list, its edit field starting
    // with `text`, `choices` offered in their order. Returns false when cancelled; otherwise `text`
    // holds what the user typed or picked.
    virtual bool inputTextWithChoices(const QString& caption, const QString& prompt,
                                      const QStringList& choices, QString& text) = 0;
};

} // namespace tavimo
