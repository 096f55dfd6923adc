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
};

} // namespace tavimo
