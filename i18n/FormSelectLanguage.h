#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

namespace tavimo {

// The language chooser shown on a first run, before any language is loaded (so its texts are
// fixed): a sorted list and an OK button. OK or a double click closes it; there is no cancel, and
// however it is closed, the selection is the answer.
class TFormSelectLanguage final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFormSelectLanguage)

public:
    explicit TFormSelectLanguage(QWidget* parent = nullptr);

    // Adds the names; the list keeps itself sorted.
    void setLanguages(const QStringList& names);
    void selectLanguage(const QString& name);
    // The selected name, or the empty text when nothing is selected.
    QString selectedLanguage() const;

    QListWidget* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* m_list;
    QPushButton* m_ok;
};

} // namespace tavimo
