// The tavimo-flv command: exit statuses, JSON output, fix to a copy and in place.
#include "FlvFixtures.h"
#include "PlaybackMedia.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tavimo::test;

namespace {

// A status of 0 or more is the tool's own exit code. -1 stands for a run that never finished and
// -2 for a crash, so neither can pass for one of the statuses 0 to 4 expected below.
struct ToolRun
{
    int status;
    QByteArray out;
    QByteArray err;
};

ToolRun tool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(TAVIMO_FLV_TOOL), args);
    // This is also false when the program could not be started, so a missing tool gives -1 as well
    // as one still running after 60 seconds.
    if (!process.waitForFinished(60000))
        return {-1, {}, {}};
    // An exit code means something only after a normal exit, hence the -2 for a crash.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

class FlvToolTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The file is flushed and closed when it goes out of scope on return, so the tool, a separate
    // process, reads all the bytes. The returned full path can be passed straight on as an
    // argument.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    // GoogleTest builds a new fixture object for each test, so each starts with an empty folder,
    // which is deleted with the object.
    QTemporaryDir m_dir;
};

TEST_F(FlvToolTest, CheckExitsWithTheWorstSeverity)
{
    FixtureFile chain = cleanFixture();
    chain.firstPreviousSize = 7;
    const QString warning = write(QStringLiteral("warning.flv"), chain.bytes());
    // Healthy but without a keyframe index, as ffmpeg and recorders write: a note, no failure.
    const QString noIndex = write(QStringLiteral("no-index.flv"), cleanFixture().bytes());
    // The rows below read clean.flv, so the test stops here if it could not be made. As it is the
    // repaired warning.flv, its status 0 also shows that the repair left nothing to warn about.
    ASSERT_EQ(tool({QStringLiteral("fix"), warning, path(QStringLiteral("clean.flv"))}).status, 0);
    FixtureFile broken = cleanFixture();
    broken.tags[3].previousSize = 0;
    const QString error = write(QStringLiteral("error.flv"), broken.bytes());
    const QString notFlv = write(QStringLiteral("text.flv"), "hello, world");

    // Status 0 means clean or notes only, 1 a warning, 2 an error, 3 a file that is absent or not
    // FLV, and 4 wrong usage. The row with three files rates 0, 2 and 1 in that order and expects
    // 2, so neither the first nor the last file may decide.
    const struct
    {
        QStringList args;
        int status;
    } cases[] = {
        {{"check", path(QStringLiteral("clean.flv"))}, 0},
        {{"check", noIndex}, 0},
        {{"check", warning}, 1},
        {{"check", error}, 2},
        {{"check", notFlv}, 3},
        {{"check", path(QStringLiteral("clean.flv")), error, warning}, 2},
        {{"check", path(QStringLiteral("missing.flv"))}, 3},
        {{"check"}, 4},
        {{"check", "--level", "loud", warning}, 4},
        {{"frobnicate"}, 4},
        {{"fix", warning}, 4},
        {{"dump", notFlv}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
    }
    const ToolRun text = tool({QStringLiteral("check"), error});
    EXPECT_TRUE(text.out.contains("error chain.mismatch")) << text.out.toStdString();
    // The note is shown on asking for notes, with the way to add the index.
    const ToolRun notes =
        tool({QStringLiteral("check"), QStringLiteral("--level"), QStringLiteral("info"), noIndex});
    EXPECT_TRUE(notes.out.contains("info metadata.noKeyframeIndex")) << notes.out.toStdString();
    EXPECT_TRUE(notes.out.contains("a repaired copy adds one")) << notes.out.toStdString();
    const ToolRun plain = tool({QStringLiteral("check"), noIndex});
    EXPECT_TRUE(plain.out.contains("tavimo-flv fix adds one")) << plain.out.toStdString();
}

TEST_F(FlvToolTest, JsonReportsAndDumps)
{
    FixtureFile broken = cleanFixture();
    broken.tags[3].previousSize = 0;
    const QString error = write(QStringLiteral("error.flv"), broken.bytes());
    const ToolRun check = tool({QStringLiteral("check"), QStringLiteral("--json"), error});
    EXPECT_EQ(check.status, 2);
    const QJsonArray reports = QJsonDocument::fromJson(check.out).array();
    // Output that is not valid JSON parses to an empty array and so fails here, before the first
    // element is used.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0][QStringLiteral("worst")].toString(), QStringLiteral("error"));
    const QJsonArray problems = reports[0][QStringLiteral("problems")].toArray();
    ASSERT_FALSE(problems.isEmpty());
    // The damaged tag may give rise to several problems, so the mismatch may stand anywhere in the
    // list. An absent offset would read as 0 and fail.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const QJsonValue& p) {
        return p[QStringLiteral("kind")].toString() == QLatin1String("chain.mismatch") &&
               p[QStringLiteral("offset")].toInteger() > 0;
    }));

    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(clip.isEmpty());
    const ToolRun dump = tool({QStringLiteral("dump"), clip});
    ASSERT_EQ(dump.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(dump.out).object();
    EXPECT_EQ(json[QStringLiteral("actual")][QStringLiteral("width")].toInt(), 320);
    EXPECT_EQ(json[QStringLiteral("actual")][QStringLiteral("videocodec")].toString(),
              QStringLiteral("Sorenson H.263"));
    EXPECT_EQ(json[QStringLiteral("metadata")][QStringLiteral("height")].toDouble(), 240);
    EXPECT_FALSE(json[QStringLiteral("comparison")].toArray().isEmpty());
}

TEST_F(FlvToolTest, FixWritesACopyOrReplacesInPlaceWithABackup)
{
    FixtureFile broken = cleanFixture();
    broken.tags[3].previousSize = 0;
    // The right side is worked out before the assignment, so the length is that of the uncut file.
    broken.cutTo = broken.bytes().size() - 10;
    const QByteArray original = broken.bytes();
    const QString in = write(QStringLiteral("in.flv"), original);

    const ToolRun copy = tool({QStringLiteral("fix"), in, path(QStringLiteral("out.flv"))});
    ASSERT_EQ(copy.status, 0) << copy.err.toStdString();
    EXPECT_TRUE(copy.out.contains("onMetaData"));
    EXPECT_EQ(tool({QStringLiteral("check"), path(QStringLiteral("out.flv"))}).status, 0);

    // The copy above must have left in.flv as it was: this run starts from it, and its backup is
    // compared with the original damaged bytes.
    const ToolRun inPlace = tool({QStringLiteral("fix"), QStringLiteral("--in-place"), in});
    ASSERT_EQ(inPlace.status, 0) << inPlace.err.toStdString();
    QFile backup(in + QStringLiteral(".bak"));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), original);
    EXPECT_EQ(tool({QStringLiteral("check"), in}).status, 0);
    // The three are in.flv, in.flv.bak and out.flv. The count has to come before t.flv is written
    // below.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 3) << "no temporary file is left";

    // By now in.flv is repaired, so the 2 comes from the equal paths and not from damage in the
    // file.
    EXPECT_EQ(tool({QStringLiteral("fix"), in, in}).status, 2) << "a copy never overwrites its source";
    EXPECT_EQ(
        tool({QStringLiteral("fix"), write(QStringLiteral("t.flv"), "text"), path(QStringLiteral("x.flv"))})
            .status,
        3);
}

} // namespace
