// One window for every open, with real processes: a player runs (a child of this test program
// that starts as the program does), and a second start of the program itself with a file hands
// the file to it and ends; the running player plays it. Under the offscreen platform.
#include "FormMaster.h"
#include "InstanceChannel.h"
#include "PlaybackSession.h"
#include "Startup.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavimo;

namespace {

// The running player: once the medium it was handed plays, it prints its source and quits.
int firstPlayer(int argc, char* argv[])
{
    return runTavimo(argc, argv, [](FormMaster& form) {
        std::printf("listening=%d\n", form.listensForOtherStarts() ? 1 : 0);
        std::fflush(stdout);
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form] {
            const PlaybackSession& session = form.session();
            if (session.state() != PlaybackSession::State::Playing)
                return;
            std::printf("playing=%s\n", qPrintable(session.source()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(10);
        QTimer::singleShot(60000, &form, [] { QCoreApplication::exit(3); });
    });
}

QString makeMp4(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=25:duration=5"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
}

class OneWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_runtime.isValid() && m_media.isValid());
        // A later run: no first-run questions.
        QFile(m_home.filePath(QStringLiteral("configuration"))).open(QIODevice::WriteOnly);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("TAVIMO_HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString dir = m_home.filePath(QString::fromLatin1(name));
            QDir().mkpath(dir);
            m_environment.insert(QString::fromLatin1(name), dir);
        }
        // The same socket path as the children work out.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        m_socket = instanceSocketPath(QString::number(::getuid()), m_home.path() + QLatin1Char('/'));
    }

    void TearDown() override
    {
        if (m_first.state() != QProcess::NotRunning) {
            m_first.kill();
            m_first.waitForFinished();
        }
    }

    void startFirst()
    {
        m_first.setProcessEnvironment(m_environment);
        m_first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first")});
        ASSERT_TRUE(m_first.waitForStarted());
        // Listening once its window is up: the socket is there.
        ASSERT_TRUE(m_first.waitForReadyRead(60000));
        ASSERT_EQ(QString::fromUtf8(m_first.readLine()).trimmed(), QStringLiteral("listening=1"));
        ASSERT_TRUE(QFileInfo::exists(m_socket)) << m_socket.toStdString();
    }

    // The program itself, started in `folder` on `arguments`; its exit code.
    int second(const QStringList& arguments, const QString& folder)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(TAVIMO_PROGRAM), arguments);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QTemporaryDir m_media;
    QProcessEnvironment m_environment;
    QString m_socket;
    QProcess m_first;
};

} // namespace

// A relative path from the second start's own folder reaches the first as the file it names.
TEST_F(OneWindowTest, ASecondStartHandsItsFileToTheRunningPlayer)
{
    const QString clip = makeMp4(m_media.filePath(QStringLiteral("clip.mp4")));
    ASSERT_FALSE(clip.isEmpty());
    startFirst();
    EXPECT_EQ(second({QStringLiteral("clip.mp4")}, m_media.path()), 0);
    ASSERT_TRUE(m_first.waitForFinished(60000));
    EXPECT_EQ(m_first.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(m_first.readAllStandardOutput()).trimmed(),
              QStringLiteral("playing=") + clip);
    // The player that ended took its socket with it.
    EXPECT_FALSE(QFileInfo::exists(m_socket));
}

// Without a running player nothing takes the sources: the start goes on to a window of its own.
TEST_F(OneWindowTest, NobodyListensWithoutARunningPlayer)
{
    EXPECT_FALSE(handOverToRunningPlayer(m_socket, {QStringLiteral("/tmp/clip.mp4")}, 2000));
    // A socket left behind by a player that is gone (bound, then closed without removing it) is
    // taken over by the next one.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(m_socket);
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int gone = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(gone, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(gone);
    ASSERT_TRUE(QFileInfo::exists(m_socket));
    EXPECT_FALSE(handOverToRunningPlayer(m_socket, {QStringLiteral("/tmp/clip.mp4")}, 2000));
    InstanceServer next(m_socket);
    EXPECT_TRUE(next.listen());
    InstanceServer another(m_socket);
    EXPECT_FALSE(another.listen()) << "the first player keeps it";
}

TEST(AbsoluteSources, PathsBecomeAbsoluteAndAddressesStay)
{
    const struct
    {
        const char* given;
        const char* expected;
    } cases[] = {
        {"clip.mp4", "/home/user/videos/clip.mp4"},
        {"../other/a.flv", "/home/user/other/a.flv"},
        {"/abs/b.mkv", "/abs/b.mkv"},
        {"http://127.0.0.1:8080/live.flv", "http://127.0.0.1:8080/live.flv"},
        {"file:///srv/c.flv", "file:///srv/c.flv"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(absoluteSources({QString::fromUtf8(given)}, QStringLiteral("/home/user/videos")),
                  QStringList{QString::fromUtf8(expected)})
            << given;

    // A file whose name looks like an address is the file.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile odd(folder.filePath(QStringLiteral("clip:1.mp4")));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    EXPECT_EQ(absoluteSources({QStringLiteral("clip:1.mp4")}, folder.path()), QStringList{odd.fileName()});
}

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--first") == 0) {
        char* childArgv[] = {argv[0], nullptr};
        return firstPlayer(1, childArgv);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
