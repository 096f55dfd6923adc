/*
 * Puts the program's questions to the user as modal Qt dialogs. Apart from the helpers for titles
 * and button texts, the methods follow one pattern: build a dialog on the stack over m_parent, run
 * it with exec(), and turn the outcome into a plain value. The calling code waits meanwhile, but
 * events are still handled, so timers and other slots can run before a method returns. Giving up a
 * file, folder or text dialog yields an empty result or false and leaves the caller's in-out
 * arguments as they were.
 */
#include "WidgetInteraction.h"

#include "FormSelectLanguage.h"
#include "SkinChooserDialog.h"
#include "StandardFolders.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace tavimo {

namespace {

// A message box sizes itself to its text alone, so a long title (or a language whose letters are
// wide) would be cut to "t…o" by the window manager: the box is made wide enough for the title and
// the frame's buttons beside it.
void fitTitle(QMessageBox& box)
{
    // Relies on the message box laying itself out in a grid; with any other layout the box keeps
    // its own size.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    // Measured once, so the window title must be set before this is called. A title 300 pixels
    // wide asks for a box of at least 440.
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 140;
    // An empty item of no height in a new last row, across all columns: it widens the box without
    // moving the icon, text or buttons.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

// The program's title, as the task bar shows it: the main window's caption once there is one.
QString WidgetInteraction::title() const
{
    // m_parent may be a widget inside the window, so the caption is read from its top-level
    // window. While that is empty, m_programTitle serves, and after it the application's display
    // name.
    if (m_parent && !m_parent->window()->windowTitle().isEmpty())
        return m_parent->window()->windowTitle();
    if (!m_programTitle.isEmpty())
        return m_programTitle;
    return QGuiApplication::applicationDisplayName();
}

// The English text is passed along and is also the fallback, so a button keeps a readable label
// when m_texts is not set or has no translation.
QString WidgetInteraction::buttonText(const char* key, const char* english) const
{
    const QString translated = m_texts ? m_texts(key, english) : QString();
    return translated.isEmpty() ? QString::fromUtf8(english) : translated;
}

// True only when Yes was pressed. Escape or closing a Yes/No box counts as No, and a box with just
// OK gives false, so its result carries no information.
bool WidgetInteraction::showMessage(const QString& text, MessageKind kind, Buttons buttons)
{
    QMessageBox box(m_parent);
    box.setObjectName(QStringLiteral("spSkinMessage"));
    box.setWindowTitle(title());
    box.setText(text);
    switch (kind) {
    case MessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageKind::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    // The toolkit's own button texts are English here: the user's language has its own.
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter therefore answers Yes, whatever the question is.
        box.setDefaultButton(QMessageBox::Yes);
        // button() finds a button only after setStandardButtons() has created it, so the labels
        // have to follow that call.
        box.button(QMessageBox::Yes)->setText(buttonText("Yes", "Yes"));
        box.button(QMessageBox::No)->setText(buttonText("No", "No"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(buttonText("OK", "OK"));
    }
    fitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

void WidgetInteraction::showPlainMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, m_parent);
    fitTitle(box);
    box.exec();
}

// The result is an index into `names`, found by looking up the chosen name: the first match if a
// name occurs twice, -1 if the chooser's answer is not in the list.
int WidgetInteraction::chooseLanguage(const QStringList& names, int preselected)
{
    TFormSelectLanguage chooser(m_parent);
    chooser.setLanguages(names);
    // An index outside the list, such as -1, means that nothing is preselected.
    if (preselected >= 0 && preselected < names.size())
        chooser.selectLanguage(names[preselected]);
    chooser.exec();
    return int(names.indexOf(chooser.selectedLanguage()));
}

// The passed list is not used, so `current` and the result are indexes into BuiltInSkins and not
// positions in that list; -1 means cancelled.
int WidgetInteraction::chooseSkin(const QString& title, const QStringList&, int current)
{
    // The chooser lists the built-in skins itself, ordered by their descriptions.
    return SkinChooserDialog::choose(m_parent, title, current);
}

namespace {

// The open dialog over `filters`, the first preselected; the chosen files, none when cancelled.
QStringList runOpenDialog(QWidget* parent, const char* name, QFileDialog::FileMode mode, const QString& title,
                          const QString& startFolder, const QStringList& filters)
{
    QFileDialog dialog(parent, title, dialogStartFolder(startFolder));
    dialog.setObjectName(QLatin1String(name));
    // The mode decides whether one file or several can be chosen; the two callers below differ in
    // little else.
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

QString WidgetInteraction::chooseOpenFile(const QString& title, const QString& startFolder,
                                          const QStringList& filters)
{
    const QStringList chosen =
        runOpenDialog(m_parent, "OpenDialog1", QFileDialog::ExistingFile, title, startFolder, filters);
    // first() needs a list that is not empty, and a cancelled dialog gives an empty one.
    return chosen.isEmpty() ? QString() : chosen.first();
}

QStringList WidgetInteraction::chooseOpenFiles(const QString& title, const QString& startFolder,
                                               const QStringList& filters)
{
    return runOpenDialog(m_parent, "spSkinOpenDialog", QFileDialog::ExistingFiles, title, startFolder,
                         filters);
}

QString WidgetInteraction::chooseFolder(const QString& title, const QString& startFolder)
{
    QFileDialog dialog(m_parent, title, dialogStartFolder(startFolder));
    dialog.setObjectName(QStringLiteral("spSkinSelectDirectoryDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    // This option works only in Directory mode, so the mode set above has to stay with it.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

// `filterIndex` counts from 1 both ways. On entry it preselects a filter, 2 standing for
// filters[1], and a value out of range leaves the dialog's own choice. It is written only when a
// file was chosen.
QString WidgetInteraction::chooseSaveFile(const QString& title, const QString& startFolder,
                                          const QString& proposedFile, const QStringList& filters,
                                          int& filterIndex)
{
    QFileDialog dialog(m_parent, title, dialogStartFolder(startFolder));
    dialog.setObjectName(QStringLiteral("SavePictureDialog1"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog accepts the name of an existing file without asking, so the returned path may
    // belong to a file that is already there.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    if (!proposedFile.isEmpty())
        dialog.selectFile(proposedFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    // The second filter gives 1 + 1 = 2; a filter not found in the list gives -1 + 1 = 0, which
    // the range check above treats as no preselection.
    filterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return dialog.selectedFiles().first();
}

// `text` is the proposal on entry and the answer on return; it changes only when the result is
// true. An accepted answer may be empty.
bool WidgetInteraction::inputText(const QString& caption, const QString& prompt, QString& text)
{
    QInputDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("spSkinInputDialog"));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(text);
    // Wider than the dialog would be by itself, to leave room for long entries. The height is
    // taken after the prompt is set, so that it fits the prompt.
    dialog.resize(480, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.textValue();
    return true;
}

bool WidgetInteraction::inputTextWithChoices(const QString& caption, const QString& prompt,
                                             const QStringList& choices, QString& text)
{
    QInputDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("spSkinInputDialog"));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setComboBoxItems(choices);
    // Lets the user type something that is not among the choices. It also lets the next line show
    // a `text` missing from them, which a fixed list could not display.
    dialog.setComboBoxEditable(true);
    dialog.setTextValue(text);
    dialog.resize(480, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.textValue();
    return true;
}

} // namespace tavimo
