// The FLV check window on a real clip: the table and problems fill in, a repaired copy is saved
// through the scripted save dialog, and cancelling a long scan stops it; its texts, the problems'
// and the repair's, come from the language files in every language.
#include "FlvCheckDialog.h"

#include "Configuration.h"
#include "FlvEditDialog.h"
#include "FlvFixtures.h"
#include "FlvProblem.h"
#include "LanguageCatalogue.h"
#include "PlaybackMedia.h"
#include "SaveAsMp4Dialog.h"
#include "ScriptedInteraction.h"
#include "UiTexts.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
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

// Every text of the window and of the library's problems and changes is in section "flvcheck" of
// every built-in language file: English word for word as the program has it, the translations with
// the same placeholders.
TEST(FlvCheckDialogTest, ItsTextsAreInEveryLanguage)
{
    QList<std::pair<QString, QString>> english = FlvCheckDialog::dialogTexts();
    for (const QString& key : flvTextKeys())
        english.append({key, flvEnglishText(key)});
    // The "Save as MP4" window's, which shares the check window's Cancel and Close.
    for (const auto& [key, text] : SaveAsMp4Dialog::texts())
        if (std::none_of(english.begin(), english.end(),
                         [&](const auto& known) { return known.first == key; }))
            english.append({key, text});
    // The join and A-B window's, which shares the "Save as MP4" window's words for the outcome.
    for (const auto& [key, text] : FlvEditDialog::texts())
        if (std::none_of(english.begin(), english.end(),
                         [&](const auto& known) { return known.first == key; }))
            english.append({key, text});
    const auto placeholders = [](const QString& text) {
        QStringList found;
        for (const auto& match : QRegularExpression(QStringLiteral("%\\d")).globalMatch(text))
            found.append(match.captured());
        found.sort();
        return found;
    };
    for (const BuiltInLanguageFile& file : builtInLanguageFiles()) {
        SCOPED_TRACE(file.name.toStdString());
        Configuration texts;
        texts.fromText(file.bytes);
        const LanguageTextDecoder decoder(file.bytes, languageNameFromFileName(file.name));
        EXPECT_EQ(texts.keys("flvcheck").size(), english.size());
        for (const auto& [key, text] : english) {
            const QString translated =
                decoder.decode(DecodeEscapes(texts.readString("flvcheck", key.toLatin1(), {})));
            ASSERT_FALSE(translated.isEmpty()) << key.toStdString();
            if (file.name == QLatin1String("lan_English.txt")) {
                EXPECT_EQ(translated, text) << key.toStdString();
            }
            EXPECT_EQ(placeholders(translated), placeholders(text)) << key.toStdString();
        }
    }
}

// In German, counts after a colon: the window, a problem and the repair's message read as a German
// speaker writes them, for one keyframe as for many.
TEST(FlvCheckDialogTest, SpeaksTheUsersLanguage)
{
    QTemporaryDir program;
    LanguageCatalogue languages(program.path() + u'/');
    ASSERT_TRUE(languages.WriteBuiltInLanguageFiles());
    languages.loadDefaultLanguage();
    languages.LoadLanguage(QStringLiteral("German"));
    const auto german = [&languages](const QString& key) {
        return languages.GetLanguageString("flvcheck", key.toLatin1(), {});
    };
    // Numbers with the German decimal comma, as in the program, where every text follows the language.
    const UiTextLookup previous = setUiTextLookup([&languages](QByteArrayView section, QByteArrayView ident) {
        return languages.GetLanguageString(section, ident);
    });
    const auto restore = qScopeGuard([&] { setUiTextLookup(previous); });

    QTemporaryDir dir;
    tavimo::test::FixtureFile oneKeyframe = tavimo::test::cleanFixture(8);
    const QString clip = dir.filePath(QStringLiteral("clip.flv"));
    ASSERT_TRUE(oneKeyframe.write(clip));
    ScriptedInteraction interaction;
    FlvCheckDialog dialog(clip, interaction, german);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("FLV prüfen und reparieren - clip.flv"));
    ASSERT_TRUE(waitUntil([&] { return !dialog.isBusy(); }));
    auto* problems = dialog.findChild<QTreeWidget*>(QStringLiteral("problems"));
    ASSERT_EQ(problems->topLevelItemCount(), 1);
    EXPECT_EQ(problems->topLevelItem(0)->text(0), QStringLiteral("Hinweis"));
    EXPECT_TRUE(problems->topLevelItem(0)->text(2).startsWith(
        QStringLiteral("onMetaData hat keinen Schlüsselbild-Index")));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("summary"))->text(),
              QStringLiteral("Keine Probleme gefunden; Hinweise: 1. Dauer: 0,320 s."));

    interaction.saveFileAnswer = dir.filePath(QStringLiteral("copy.flv"));
    QSignalSpy finished(&dialog, &FlvCheckDialog::repairFinished);
    dialog.findChild<QPushButton*>(QStringLiteral("save"))->click();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(interaction.saveFileProposal, QStringLiteral("clip (repariert).flv"));
    EXPECT_TRUE(interaction.log.last().contains(QStringLiteral(
        "Ein neues onMetaData wurde an den Anfang geschrieben; Schlüsselbilder in seinem Index: 1.")))
        << interaction.log.last().toStdString();

    // Without a language, English: the same count after its colon.
    ScriptedInteraction plain;
    plain.saveFileAnswer = dir.filePath(QStringLiteral("copy2.flv"));
    FlvCheckDialog english(clip, plain);
    ASSERT_TRUE(waitUntil([&] { return !english.isBusy(); }));
    QSignalSpy done(&english, &FlvCheckDialog::repairFinished);
    english.findChild<QPushButton*>(QStringLiteral("save"))->click();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_TRUE(plain.log.last().contains(QStringLiteral("keyframes in its index: 1.")))
        << plain.log.last().toStdString();
    EXPECT_FALSE(plain.log.last().contains(QStringLiteral("1 keyframes")));
}

} // namespace
