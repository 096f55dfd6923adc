// Times the playlist on large lists: opening a 100,000-entry playlist file in the playlist window
// the way the player does (until the window shows the list, with the longest stall of the event
// loop meanwhile), saving and loading 100,000 entries, adding a folder of 10,000 files, and moving
// and removing 1,000 selected rows among 100,000, in the model alone and with a list view attached.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (e.g. under xvfb-run with "xcb"). Not a
// test: nothing here asserts a time.
#include "DataModuleMaster.h"
#include "FormPlaylist.h"
#include "PlaylistController.h"
#include "ScriptedInteraction.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <vector>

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

// The longest time the user-interface thread went without running its event loop, sampled by a
// 1 ms timer: a stall shows up as a long interval between two of its timeouts.
class StallMeter final : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Stops and returns the longest interval in milliseconds, the one still open included.
    double stop()
    {
        tick();
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Watches the playlist window's list: done once the viewport has painted the complete list (every
// entry in the model and the last file selected) in an exposed window.
class ListShownWatcher final : public QObject
{
public:
    ListShownWatcher(FormPlaylist& form, int entries, int selected)
        : m_form(form), m_list(form.findChild<QTreeView*>(QStringLiteral("spSkinListViewFiles"))),
          m_entries(entries), m_selected(selected)
    {
        m_list->viewport()->installEventFilter(this);
    }
    ~ListShownWatcher() override { m_list->viewport()->removeEventFilter(this); }

    bool done() const { return m_done; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_done || !complete())
            return false;
        // Paint now, so the moment taken is after the list is on screen.
        watched->event(event);
        m_done = true;
        return true;
    }

private:
    bool complete() const
    {
        const PlaylistController& controller = m_form.controller();
        return m_form.windowHandle() && m_form.windowHandle()->isExposed() &&
               controller.model().count() == m_entries && controller.selectedIndex() == m_selected;
    }

    FormPlaylist& m_form;
    QTreeView* m_list;
    int m_entries;
    int m_selected;
    bool m_done = false;
};

struct OpenFigures
{
    double shownMs = 0;
    double longestStallMs = 0;
};

// Runs `open` from the event loop, as the player runs its commands, and waits until the window
// shows the whole list.
OpenFigures timeOpen(const std::function<FormPlaylist&()>& open, int entries, int selected)
{
    StallMeter stall;
    std::unique_ptr<ListShownWatcher> watcher;
    QElapsedTimer clock;
    stall.start();
    QTimer::singleShot(0, [&] {
        clock.start();
        FormPlaylist& form = open();
        watcher = std::make_unique<ListShownWatcher>(form, entries, selected);
    });
    while (!watcher || !watcher->done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    OpenFigures figures;
    figures.shownMs = double(clock.nsecsElapsed()) / 1e6;
    figures.longestStallMs = stall.stop();
    return figures;
}

void reportOpen(const char* what, std::vector<OpenFigures> runs)
{
    std::vector<double> shown, stalls;
    for (const OpenFigures& run : runs) {
        shown.push_back(run.shownMs);
        stalls.push_back(run.longestStallMs);
    }
    std::sort(shown.begin(), shown.end());
    std::sort(stalls.begin(), stalls.end());
    std::printf("%s (%zu runs)\n", what, runs.size());
    std::printf("  %-56s %10.1f ms   (min %.1f, max %.1f)\n", "window shown with the list, median",
                shown[shown.size() / 2], shown.front(), shown.back());
    std::printf("  %-56s %10.1f ms   (min %.1f, max %.1f)\n", "longest event-loop gap, median",
                stalls[stalls.size() / 2], stalls.front(), stalls.back());
}

// Opens a 100,000-entry playlist file of existing files through the playlist window: first as the
// player does for a playlist given on the command line or by the file manager (the window does not
// exist yet: create, place, show, load with the file's settings applied), then with the Open
// button of a window that already shows 100,000 entries.
void benchOpenInWindow(const QString& scratchPath)
{
    constexpr int Entries = 100000;
    constexpr int Runs = 5;
    const QString folder = scratchPath + QStringLiteral("/open");
    QDir().mkpath(folder);
    PlaylistDocument doc;
    doc.files.reserve(Entries);
    for (int i = 0; i < Entries; ++i) {
        const QString name = folder + QStringLiteral("/%1/movie %2 of the collection.flv")
                                          .arg(i / 5000)
                                          .arg(i, 6, 10, QLatin1Char('0'));
        if (i % 5000 == 0)
            QDir().mkpath(QFileInfo(name).absolutePath());
        QFile file(name);
        file.open(QIODevice::WriteOnly);
        doc.files.append(name);
    }
    constexpr int Selected = 54321;
    doc.lastFile = doc.files.at(Selected);
    doc.volume = 50;
    const QString listFile = scratchPath + QStringLiteral("/hundred-thousand.tvpl");
    {
        QFile out(listFile);
        out.open(QIODevice::WriteOnly);
        out.write(formatPlaylist(doc));
    }

    const QString appDir = scratchPath + QStringLiteral("/program/");
    QDir().mkpath(appDir);
    ScriptedInteraction answers;
    DataModuleMaster data(appDir, answers, QByteArray("BenchPlaylist001"));
    data.DataModuleCreate();
    QuietHost host;

    std::vector<OpenFigures> fresh;
    for (int run = 0; run < Runs; ++run) {
        std::unique_ptr<FormPlaylist> form;
        std::unique_ptr<PlaylistController> playlist;
        fresh.push_back(timeOpen(
            [&]() -> FormPlaylist& {
                form.reset();
                playlist = std::make_unique<PlaylistController>(host);
                form = std::make_unique<FormPlaylist>(data, *playlist, nullptr);
                form->setWindowBounds(WindowBounds{40, 900, 546, 290});
                form->show();
                form->LoadPlaylist(listFile, true);
                return *form;
            },
            Entries, Selected));
    }
    reportOpen("open a 100,000-entry playlist file, new playlist window (command line, file manager)",
               std::move(fresh));

    std::vector<OpenFigures> again;
    PlaylistController playlist(host);
    FormPlaylist form(data, playlist, nullptr);
    form.setWindowBounds(WindowBounds{40, 900, 546, 290});
    form.show();
    timeOpen(
        [&]() -> FormPlaylist& {
            form.LoadPlaylist(listFile, true);
            return form;
        },
        Entries, Selected);
    answers.openFileAnswer = listFile;
    for (int run = 0; run < Runs; ++run) {
        form.controller().selectRow(0); // so the watcher waits for this load's selection
        again.push_back(timeOpen(
            [&]() -> FormPlaylist& {
                form.OpenClick();
                return form;
            },
            Entries, Selected));
    }
    reportOpen("open it again with the Open button, over 100,000 entries shown", std::move(again));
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

    benchOpenInWindow(scratch.path());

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
    report("LoadPlaylist to its end, 100,000 entries (checks each file)", milliseconds([&] {
               controller.LoadPlaylist(listFile, false);
               controller.finishLoading();
           }));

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
