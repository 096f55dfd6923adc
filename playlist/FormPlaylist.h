#pragma once

#include "PlayerSettings.h"
#include "PlaylistController.h"

#include <QWidget>

class QCheckBox;
class QMenu;
class QMimeData;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace tavimo {

class DataModuleMaster;

// The playlist editor: a tool window over the main window with the list of videos, the buttons that
// edit it and the playlist's options. Closing hides it; it lives as long as its parent.
// User-interface thread only.
class FormPlaylist final : public QWidget
{
    Q_OBJECT

public:
    // Shows and edits `playlist`, which outlives the window.
    FormPlaylist(DataModuleMaster& data, PlaylistController& playlist, QWidget* parent);
    ~FormPlaylist() override;

    PlaylistController& controller() { return m_controller; }
    const PlaylistController& controller() const { return m_controller; }

    // Sets every caption, tool-tip and title from the current language.
    void ApplyLanguage();

    // The controller's LoadPlaylist(); the option boxes follow (for a large file, once it has loaded
    // in the background).
    bool LoadPlaylist(const QString& path, bool apply);

    // The window's own area in screen pixels, as the configuration stores it.
    WindowBounds windowBounds() const;
    void setWindowBounds(const WindowBounds& bounds);

    // The buttons' commands.
    void AddFileClick();
    void AddDirectoryClick();
    void RemoveClick();
    void ClearClick();
    void PlayClick();
    void OpenClick();
    void SaveClick();
    // The list's popup menu entry "Save as MP4...": asks for the selected local FLV files to be
    // saved as MP4 (saveAsMp4Requested()).
    void SaveAsMp4Click();
    // The entry "Join into one file...": asks for the selected local FLV files, two or more, to be
    // joined in list order (joinRequested()).
    void JoinFilesClick();
    // The selected entries that are FLV files on this computer, in list order.
    QStringList selectedLocalFlvFiles() const;
    // The list's popup menu, its entries updated for the selection.
    QMenu* listMenu();

signals:
    void saveAsMp4Requested(const QStringList& paths);
    void joinRequested(const QStringList& paths);

public:
    // The end of a drag that started in the list, with the pointer at `viewportPos` in the list's
    // viewport: the selected entries move in front of the entry under it (to the end when there is
    // none) and the selection is cleared.
    void finishListDrag(const QPoint& viewportPos);

    // What a drop from outside adds: local files and folders, else an existing path or address
    // given as text, else the first address.
    void dropMime(const QMimeData& mime);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text(const char* section, const char* ident) const;
    QString startFolder(const char* key) const;
    void storeFolder(const char* key, const QString& folder);
    void layoutFilesPanel();
    void fitButtonsToTexts();
    void layoutBottomPanel();
    void showOptions();
    void storeOptions();
    // The message naming the files an addition refused because a playlist file cannot keep them.
    void reportRefusedNames(const QStringList& paths);

    DataModuleMaster& m_data;
    PlaylistController& m_controller;

    QTabWidget* m_tabs = nullptr;
    QTreeView* m_list = nullptr;
    QMenu* m_listMenu = nullptr;
    QWidget* m_filesPanel = nullptr;
    QWidget* m_bottomPanel = nullptr;
    QList<QPushButton*> m_buttons;
    QList<QCheckBox*> m_optionBoxes;
    QPushButton* m_addDirectory = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_addFile = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_save = nullptr;
    QCheckBox* m_shuffle = nullptr;
    QCheckBox* m_repeat = nullptr;
    QCheckBox* m_autoPlay = nullptr;
    QCheckBox* m_startFullScreen = nullptr;
    QCheckBox* m_rememberPosition = nullptr;
    QCheckBox* m_rememberAudio = nullptr;
    QString m_saveDialogTitle;
};

} // namespace tavimo
