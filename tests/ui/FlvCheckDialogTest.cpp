// The FLV check window on a real clip: the table and problems fill in, a repaired copy is saved
// through the scripted save dialog, and cancelling a long scan stops it.
#include "FlvCheckDialog.h"

#include "PlaybackMedia.h"
#include "ScriptedInteraction.h"

#include <gtest/gtest.h>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>

using namespace tavimo;
using namespace tavimo::test;

namespace {

TEST(FlvCheckDialogTest, ShowsDeclaredBesideActualAndSavesARepairedCopy)
{
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(clip.isEmpty());
    ScriptedInteraction interaction;
    FlvCheckDialog dialog(clip, interaction);
    dialog.show();
    auto* save = dialog.findChild<QPushButton*>(QStringLiteral("save"));
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog.isBusy(); }));
    EXPECT_TRUE(save->isEnabled());

    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("comparison"));
    ASSERT_NE(table, nullptr);
    QHash<QString, QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.insert(table->item(row, 0)->text(),
                    {table->item(row, 1)->text(), table->item(row, 2)->text(), table->item(row, 3)->text()});
    EXPECT_EQ(rows.value(QStringLiteral("width")), (QStringList{"320", "320", "agrees"}));
    EXPECT_EQ(rows.value(QStringLiteral("keyframes")).value(2), QStringLiteral("missing"));
    auto* problems = dialog.findChild<QTreeWidget*>(QStringLiteral("problems"));
    ASSERT_NE(problems, nullptr);
    EXPECT_EQ(problems->topLevelItemCount(), dialog.scan().problems.size());
    EXPECT_GT(problems->topLevelItemCount(), 0);

    // Cancelling the save dialog writes nothing; answering it writes a clean copy.
    QTemporaryDir dir;
    save->click();
    EXPECT_FALSE(dialog.isBusy());
    EXPECT_TRUE(interaction.saveFileProposal.endsWith(QStringLiteral("(repaired).flv")));
    interaction.saveFileAnswer = dir.filePath(QStringLiteral("copy.flv"));
    QSignalSpy finished(&dialog, &FlvCheckDialog::repairFinished);
    save->click();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(interaction.lastKind, Interaction::MessageKind::Information);
    const FlvScan copy = scanFlvFile(interaction.saveFileAnswer);
    EXPECT_LE(copy.worstSeverity(), FlvSeverity::Info);
    EXPECT_EQ(copy.keyframes.size(), dialog.scan().keyframes.size());
}

TEST(FlvCheckDialogTest, ANonFlvCannotBeRepairedAndClosingStopsTheWork)
{
    ScriptedInteraction interaction;
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.flv"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie");
    file.close();
    {
        FlvCheckDialog dialog(text, interaction);
        ASSERT_TRUE(waitUntil([&] { return !dialog.isBusy(); }));
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("save"))->isEnabled());
        EXPECT_FALSE(dialog.scan().isFlv);
    }
    // Destroyed at once while scanning: the worker is stopped and joined, nothing crashes.
    auto dialog = std::make_unique<FlvCheckDialog>(TestMedia::instance().path(Clip::Long), interaction);
    dialog->reject();
    dialog.reset();
    EXPECT_TRUE(interaction.log.isEmpty());
}

} // namespace
