// Times the playlist on large lists: saving and loading 100,000 entries, adding a folder of 10,000
// files, and moving and removing 1,000 selected rows among 100,000, in the model alone and with a
// list view attached. Runs offscreen. Not a test: nothing here asserts a time.
#include "PlaylistController.h"

#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

using namespace tavimo;

// A host that does nothing.
class QuietHost final : public PlaylistHost
{
public:
    void openMedia(const QString&, bool) override {}
    WindowBounds playerBounds() const override { return {}; }
    void setPlayerTop(int) override {}
    void setPlayerLeft(int) override {}
    void setPlayerHeight(int) override {}
    void setPlayerWidth(int) override {}
    int volume() const override { return 50; }
    void setVolume(int) override {}
    bool soundOn() const override { return true; }
    void toggleMute() override {}
    bool inFullScreen() const override { return false; }
    void toggleFullScreen() override {}
};

template <typename F> double milliseconds(F&& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, double ms)
{
    std::printf("%-58s %10.1f ms\n", what, ms);
}

// Every 100th row, 1,000 in all.
QList<int> scatteredRows()
{
    QList<int> rows;
    for (int i = 0; i < 1000; ++i)
        rows.append(i * 100 + 7);
    return rows;
}

void selectRows(QItemSelectionModel& selection, const QList<int>& rows)
{
    QItemSelection wanted;
    for (int row : rows)
        wanted.select(selection.model()->index(row, 0), selection.model()->index(row, 0));
    selection.select(wanted, QItemSelectionModel::ClearAndSelect);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("videos"));
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < 10000; ++i) {
        const QString name =
            folder + QStringLiteral("/clip %1 with a longer title.flv").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(name);
        file.open(QIODevice::WriteOnly);
        files.append(name);
    }

    QuietHost host;
    {
        PlaylistController controller(host);
        report("AddDirectory, folder of 10,000 files",
               milliseconds([&] { controller.model().AddDirectory(folder); }));
    }

    PlaylistController controller(host);
    QStringList hundredThousand;
    for (int i = 0; i < 10; ++i)
        hundredThousand += files;
    report("addFiles, 100,000 entries", milliseconds([&] { controller.model().addFiles(hundredThousand); }));
    controller.model().markPlaying(123);

    const QString listFile = scratch.filePath(QStringLiteral("big.tvpl"));
    report("SavePlaylist, 100,000 entries", milliseconds([&] { controller.SavePlaylist(listFile); }));
    std::printf("%-58s %10.1f KiB\n", "  file size", double(QFileInfo(listFile).size()) / 1024.0);

    QFile saved(listFile);
    saved.open(QIODevice::ReadOnly);
    const QByteArray text = saved.readAll();
    report("parsePlaylist, 100,000 entries", milliseconds([&] { parsePlaylist(text); }));
    report("LoadPlaylist, 100,000 entries (checks each file)",
           milliseconds([&] { controller.LoadPlaylist(listFile, false); }));

    const QList<int> rows = scatteredRows();
    report("move 1,000 scattered rows to row 50,000 (model)",
           milliseconds([&] { controller.model().moveRows(rows, 50000); }));
    report("move 1,000 scattered rows to the end (model)",
           milliseconds([&] { controller.model().moveRows(rows, -1); }));

    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&controller.model());
    view.setSelectionModel(&controller.selection());
    view.resize(275, 480);
    view.show();
    QApplication::processEvents();

    selectRows(controller.selection(), rows);
    report("move 1,000 selected rows to row 50,000 (with view)", milliseconds([&] {
               controller.model().moveRows(controller.selectedRows(), 50000);
               controller.selection().clearSelection();
               QApplication::processEvents();
           }));
    selectRows(controller.selection(), rows);
    report("remove 1,000 selected scattered rows (with view)", milliseconds([&] {
               controller.removeSelected();
               QApplication::processEvents();
           }));
    QList<int> block;
    for (int i = 0; i < 1000; ++i)
        block.append(40000 + i);
    selectRows(controller.selection(), block);
    report("remove 1,000 selected contiguous rows (with view)", milliseconds([&] {
               controller.removeSelected();
               QApplication::processEvents();
           }));
    report("clear 97,000 entries (with view)", milliseconds([&] {
               controller.model().clear();
               QApplication::processEvents();
           }));
    report("addFiles, 100,000 entries (with view)", milliseconds([&] {
               controller.model().addFiles(hundredThousand);
               QApplication::processEvents();
           }));
    return 0;
}
