#pragma once

#include <QDialog>

class QListWidget;

namespace tavimo {

// The skin chooser: the skins by description beside a miniature player that shows the selected
// skin. The program keeps its own skin until the caller applies the choice.
class SkinChooserDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SkinChooserDialog)

public:
    // `current` (an index into BuiltInSkins) is selected at first. The preview's menu repeats the
    // first entries of the popup menu "spSkinPopupMenu1" below `parent`, when there is one.
    explicit SkinChooserDialog(int current, QWidget* parent = nullptr);

    // Shows the chooser modally with `title`; the chosen index into BuiltInSkins, -1 on cancel.
    static int choose(QWidget* parent, const QString& title, int current);

    // The selected skin's index into BuiltInSkins; -1 when none is selected.
    int selectedSkin() const;
    QWidget* preview() const { return m_preview; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSelectedSkin();

    QListWidget* m_list = nullptr;
    QWidget* m_preview = nullptr;
    bool m_fadedIn = false;
};

} // namespace tavimo
