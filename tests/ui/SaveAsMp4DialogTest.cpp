// The "Save as MP4" window under the offscreen platform, on clips made by ffmpeg, with the real
// remuxer module: it asks before replacing, says how each file ended, shows a copy in the file
// manager, and a cancel leaves nothing behind.
#include "SaveAsMp4Dialog.h"

#include "FileSizeLimit.h"
#include "PlaybackMedia.h"
#include "ScriptedInteraction.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTreeWidget>

using namespace tavimo;
using namespace tavimo::test;

namespace {

bool copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

QString statusOf(const SaveAsMp4Dialog& dialog, int row)
{
    return dialog.findChild<QTreeWidget*>(QStringLiteral("files"))->topLevelItem(row)->text(2);
}

// Four files: one whose copy exists and stays, one whose copy exists and is replaced, one MP4 cannot
// hold (saved as Matroska), one that is no FLV at all.
TEST(SaveAsMp4DialogTest, SavesEachFileAsksBeforeReplacingAndShowsTheCopy)
{
    QTemporaryDir dir;
    const QString keep = dir.filePath(QStringLiteral("keep.flv"));
    const QString replace = dir.filePath(QStringLiteral("replace.flv"));
    const QString spark = dir.filePath(QStringLiteral("spark.flv"));
    const QString text = dir.filePath(QStringLiteral("text.flv"));
    ASSERT_TRUE(copy(TestMedia::instance().path(Clip::H264Aac), keep));
    ASSERT_TRUE(copy(TestMedia::instance().path(Clip::H264Aac), replace));
    ASSERT_TRUE(copy(TestMedia::instance().path(Clip::SparkMp3), spark));
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("keep.mp4"), QByteArray("mine")},
                                      {QStringLiteral("replace.mp4"), QByteArray("old")},
                                      {QStringLiteral("text.flv"), QByteArray("not a movie")}}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    ScriptedInteraction interaction;
    interaction.yesNoAnswers = {false, true};
    SaveAsMp4Dialog dialog({keep, replace, spark, text}, interaction);
    QStringList revealed;
    dialog.setReveal([&](const QString& path) { revealed.append(path); });
    EXPECT_EQ(interaction.log,
              QStringList({"message:" + QDir::toNativeSeparators(dir.filePath("keep.mp4")) +
                               " exists already. Replace it?",
                           "message:" + QDir::toNativeSeparators(dir.filePath("replace.mp4")) +
                               " exists already. Replace it?"}));
    // The constructor returns with the work under way: the player's own thread stays free.
    EXPECT_TRUE(dialog.job().running());
    ASSERT_TRUE(waitUntil([&] { return !dialog.job().running(); }, 60000));

    EXPECT_EQ(statusOf(dialog, 0), QStringLiteral("Not saved: keep.mp4 exists"));
    EXPECT_EQ(statusOf(dialog, 1), QStringLiteral("Saved as replace.mp4"));
    // Why it is no MP4, on its line as on the command line.
    EXPECT_EQ(statusOf(dialog, 2), QStringLiteral("Saved as spark.mkv: MP4 cannot hold Sorenson H.263"));
    EXPECT_TRUE(statusOf(dialog, 3).startsWith(QStringLiteral("Not saved: "))) << statusOf(dialog, 3).toStdString();
    auto* files = dialog.findChild<QTreeWidget*>(QStringLiteral("files"));
    EXPECT_TRUE(files->topLevelItem(2)->toolTip(2).contains(QStringLiteral("MP4 cannot hold Sorenson H.263")));
    EXPECT_EQ(static_cast<QProgressBar*>(files->itemWidget(files->topLevelItem(1), 1))->value(), 1000);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("summary"))->text(), QStringLiteral("Saved: 2 of 4"));

    QFile kept(dir.filePath(QStringLiteral("keep.mp4")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine"));
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("replace.mp4"))).size(), 10000);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());

    // The last one saved is selected; the button shows the selected copy.
    auto* show = dialog.findChild<QPushButton*>(QStringLiteral("show"));
    EXPECT_TRUE(show->isEnabled());
    show->click();
    files->setCurrentItem(files->topLevelItem(1));
    show->click();
    EXPECT_EQ(revealed, QStringList({dir.filePath(QStringLiteral("spark.mkv")),
                                     dir.filePath(QStringLiteral("replace.mp4"))}));
    files->setCurrentItem(files->topLevelItem(0));
    EXPECT_FALSE(show->isEnabled()) << "nothing was saved for that one";
}

// Whether the whole text of row `row`'s status shows in its cell: the cell is as tall as the text
// needs, wrapped to the cell's width as the style wraps item texts (nothing cut off, nothing elided).
bool statusShowsInFull(SaveAsMp4Dialog& dialog, int row)
{
    auto* files = dialog.findChild<QTreeWidget*>(QStringLiteral("files"));
    const QModelIndex index = files->model()->index(row, 2);
    const QRect cell = files->visualRect(index);
    QTextLayout layout(index.data().toString(), files->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines) {
        line.setLineWidth(cell.width() - 6);
        height += line.height();
    }
    layout.endLayout();
    return files->wordWrap() && lines > 1 && cell.height() >= height;
}

// The disk fills up while a copy is written: the reason in full on the file's line, in its own
// words, naming the file the user asked for and not the part it was being written through.
TEST(SaveAsMp4DialogTest, AFailureSaysWhyInFullAndNamesTheChosenFile)
{
    QTemporaryDir dir;
    const QString name =
        QStringLiteral("a holiday film with a rather long name, from the summer of 2026.flv");
    const QString flv = dir.filePath(name);
    ASSERT_TRUE(copy(TestMedia::instance().path(Clip::H264Aac), flv));
    ASSERT_GT(QFileInfo(flv).size(), 20000);
    ScriptedInteraction interaction;
    QString status;
    {
        FileSizeLimit limit{rlim_t(8000)};
        ASSERT_TRUE(limit.active());
        SaveAsMp4Dialog dialog({flv}, interaction);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return !dialog.job().running(); }, 60000));
        status = statusOf(dialog, 0);
        EXPECT_TRUE(statusShowsInFull(dialog, 0)) << status.toStdString();
    }
    const QString chosen = QDir::toNativeSeparators(FlvSaveJob::targetFor(flv));
    EXPECT_TRUE(
        status.startsWith(QStringLiteral("Not saved: ") + chosen + QStringLiteral(" cannot be written: ")))
        << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral(".part"))) << status.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

// Cancel while a file is being written: that file and the ones after it end cancelled, and no
// copy or part of one is left.
TEST(SaveAsMp4DialogTest, CancelLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.flv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=60", "-c:v",
                  "libx264", "-preset", "ultrafast", "-b:v", "4M", big});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    const QString second = dir.filePath(QStringLiteral("second.flv"));
    ASSERT_TRUE(QFile::copy(big, second));

    ScriptedInteraction interaction;
    SaveAsMp4Dialog dialog({big, second}, interaction);
    QObject::connect(&dialog.job(), &FlvSaveJob::changed, &dialog, [&](int index) {
        if (index == 0 && dialog.job().entries().at(0).state == FlvSaveJob::State::Saving)
            dialog.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    ASSERT_TRUE(waitUntil([&] { return !dialog.job().running(); }, 60000));
    EXPECT_EQ(statusOf(dialog, 0), QStringLiteral("Cancelled"));
    EXPECT_EQ(statusOf(dialog, 1), QStringLiteral("Cancelled"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"big.flv", "second.flv"}));
    EXPECT_TRUE(interaction.log.isEmpty());
}

} // namespace
