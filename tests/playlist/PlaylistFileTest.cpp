// The playlist file: the exact bytes written and what reading makes of written and hand-edited files.
#include "PlaylistFile.h"

#include "Configuration.h"
#include "QtPrinting.h"

#include <gtest/gtest.h>

using namespace tavimo;

namespace {

// Checks the playlist text format in memory: formatPlaylist() turns a PlaylistDocument into bytes
// and parsePlaylist() turns bytes into a PlaylistFileContent. No file is opened, so the paths need
// not exist. Writing is compared byte for byte, with expected texts written with plain line feeds
// that crlf() turns into the CR LF pairs of the format. Reading is checked on written, hand-edited
// and useless texts, where an absent or unusable number must stay unset so that the caller can
// keep its current value. Two tests take Configuration as the reference, since both readers have
// to follow the same INI rules.
QByteArray crlf(const char* lines)
{
    return QByteArray(lines).replace("\n", "\r\n");
}

TEST(PlaylistFileTest, EmptyListHasNoLastFile)
{
    // With no files there is no lastfile line at all, while filescount=0 and an empty [files]
    // section are still written.
    PlaylistDocument doc;
    doc.playerWindow = {12, 34, 288, 384};
    doc.volume = 75;
    // Sound on is written as mute=1, the reverse of what the key's name suggests. Reading uses the
    // same sense.
    doc.soundOn = true;
    EXPECT_EQ(formatPlaylist(doc), crlf("[type]\n"
                                        "type=playlist\n"
                                        "version=1\n"
                                        "[options]\n"
                                        "shuffle=0\n"
                                        "repeat=1\n"
                                        "autoplay=0\n"
                                        "startfullscreen=0\n"
                                        "rememberplayerposition=0\n"
                                        "rememberaudio=0\n"
                                        "[general]\n"
                                        "filescount=0\n"
                                        "[playerwindow]\n"
                                        "top=12\n"
                                        "left=34\n"
                                        "height=288\n"
                                        "width=384\n"
                                        "volume=75\n"
                                        "mute=1\n"
                                        "[files]\n"));
}

TEST(PlaylistFileTest, FilesOptionsAndNegativeNumbers)
{
    PlaylistDocument doc;
    // The second value, the one that is false, is repeat, which shows below as the single 0 among
    // the options.
    doc.options = {true, false, true, true, true, true};
    // The first path appears again at the end. Both entries are kept under their own numbers, 0
    // and 2, and both count towards filescount=3. The accented letter is expected as its two UTF-8
    // bytes, c3 a9.
    doc.files = {QStringLiteral("/v/one.flv"), QStringLiteral("/v/vidéo deux.avi"),
                 QStringLiteral("/v/one.flv")};
    doc.lastFile = doc.files[1];
    // Windows can lie left of or above the main screen, so top and left are written with their
    // sign.
    doc.playerWindow = {-8, -1200, 500, 640};
    doc.volume = 0;
    doc.soundOn = false;
    EXPECT_EQ(formatPlaylist(doc), crlf("[type]\n"
                                        "type=playlist\n"
                                        "version=1\n"
                                        "[options]\n"
                                        "shuffle=1\n"
                                        "repeat=0\n"
                                        "autoplay=1\n"
                                        "startfullscreen=1\n"
                                        "rememberplayerposition=1\n"
                                        "rememberaudio=1\n"
                                        "[general]\n"
                                        "lastfile=/v/vid\xc3\xa9o deux.avi\n"
                                        "filescount=3\n"
                                        "[playerwindow]\n"
                                        "top=-8\n"
                                        "left=-1200\n"
                                        "height=500\n"
                                        "width=640\n"
                                        "volume=0\n"
                                        "mute=0\n"
                                        "[files]\n"
                                        "0=/v/one.flv\n"
                                        "1=/v/vid\xc3\xa9o deux.avi\n"
                                        "2=/v/one.flv\n"));
}

TEST(PlaylistFileTest, ReadsBackWhatItWrites)
{
    PlaylistDocument doc;
    doc.options = {true, false, false, true, false, true};
    // The first path contains an equals sign. Its line is 0=/a b/c=d.flv, and only the first sign
    // may separate key from value. The second path takes characters outside ASCII through UTF-8
    // and back.
    doc.files = {QStringLiteral("/a b/c=d.flv"), QStringLiteral("/ü/ß.mkv")};
    doc.lastFile = doc.files[1];
    doc.playerWindow = {-3, 4, 5, 6};
    doc.volume = 42;
    doc.soundOn = false;
    const PlaylistFileContent read = parsePlaylist(formatPlaylist(doc));
    EXPECT_EQ(read.options.appliedTo(PlaylistOptions{}), doc.options);
    EXPECT_EQ(read.files, doc.files);
    EXPECT_EQ(read.lastFile, doc.lastFile);
    // These fields are optionals, so comparing with a plain number also requires that the value
    // was found; an unset one is unequal to any number.
    EXPECT_EQ(read.top, -3);
    EXPECT_EQ(read.left, 4);
    EXPECT_EQ(read.height, 5);
    EXPECT_EQ(read.width, 6);
    EXPECT_EQ(read.volume, 42);
    // Comparing with false is not the same as testing the optional: it holds only if the key was
    // read and meant sound off.
    EXPECT_EQ(read.soundOn, false);
}

TEST(PlaylistFileTest, WhichPathsTheFileCanKeep)
{
    // A line break anywhere makes a path unfit, since it would end the line. Blanks and control
    // characters matter only at the ends: a tab inside is kept, one in front is not. Brackets,
    // semicolons and equals signs within the path do no harm, because the line begins with the
    // entry's number.
    const std::pair<const char*, bool> cases[] = {
        {"/v/clip.flv", true},
        {"/v/a b/c d.flv", true},
        {"/v/[files]/;x=1.flv", true},
        {"/v/\tinside\x01.flv", true},
        {" /v/lead.flv", false},
        {"lead.flv", true},
        {" lead.flv", false},
        {"\tlead.flv", false},
        {"/v/trail.flv ", false},
        {"/v/trail.flv\x1f", false},
        {"/v/one\ntwo.flv", false},
        {"/v/one\rtwo.flv", false},
        {"/v/one\r\n[options]\r\nautoplay=1\r\n0=/v/x.flv", false},
        {"", true},
    };
    for (const auto& [path, kept] : cases) {
        EXPECT_EQ(playlistCanHold(QString::fromUtf8(path)), kept) << path;
        // What playlistCanHold() promises: a held path comes back as it was.
        if (kept && *path) {
            // The empty path is left out of this round trip by the condition above. The path is
            // tried both as an entry and as the last file, as the two are written in different
            // sections.
            PlaylistDocument doc;
            doc.files = {QString::fromUtf8(path)};
            doc.lastFile = doc.files[0];
            const PlaylistFileContent read = parsePlaylist(formatPlaylist(doc));
            EXPECT_EQ(read.files, doc.files) << path;
            EXPECT_EQ(read.lastFile, doc.lastFile) << path;
        }
    }
}

// A file name may hold a line break; written as it is, its second half would stand as a line of
// its own and could set any key of the playlist.
TEST(PlaylistFileTest, NoPathWritesALineBreak)
{
    PlaylistDocument doc;
    // Holds a CR LF pair, a lone LF and a lone CR, since each of them ends a line for the reader.
    const QString smuggler =
        QStringLiteral("/v/x\r\n[options]\r\nautoplay=1\nstartfullscreen=1\r0=/v/evil.flv");
    // Two of the four paths hold line breaks and are left out. The others are numbered anew
    // without gaps, 0 and 1, and filescount is 2 and not 4.
    doc.files = {smuggler, QStringLiteral("/v/one.flv"), QStringLiteral("/v/two\n.flv"),
                 QStringLiteral("/v/three.flv")};
    // This path cannot be written either, so lastfile falls back to the first entry that is kept,
    // /v/one.flv.
    doc.lastFile = smuggler;
    const QByteArray text = formatPlaylist(doc);

    // Equal counts here and in the next check mean that each LF and each CR belongs to a pair; a
    // single stray one would make them differ.
    EXPECT_EQ(text.count('\n'), text.count("\r\n"));
    EXPECT_EQ(text.count('\r'), text.count("\r\n"));
    EXPECT_TRUE(text.endsWith(crlf("[general]\n"
                                   "lastfile=/v/one.flv\n"
                                   "filescount=2\n"
                                   "[playerwindow]\n"
                                   "top=0\n"
                                   "left=0\n"
                                   "height=0\n"
                                   "width=0\n"
                                   "volume=0\n"
                                   "mute=1\n"
                                   "[files]\n"
                                   "0=/v/one.flv\n"
                                   "1=/v/three.flv\n")))
        << text.constData();
    const PlaylistFileContent read = parsePlaylist(text);
    EXPECT_EQ(read.files, (QStringList{QStringLiteral("/v/one.flv"), QStringLiteral("/v/three.flv")}));
    EXPECT_FALSE(read.options.autoPlay.value_or(false));
    EXPECT_FALSE(read.options.startFullScreen.value_or(false));

    // A last file that can be kept stays the last file.
    doc.lastFile = QStringLiteral("/v/three.flv");
    EXPECT_EQ(parsePlaylist(formatPlaylist(doc)).lastFile, doc.lastFile);
}

TEST(PlaylistFileTest, HandEditedFilesSectionIsReadInLineOrder)
{
    // The text mixes the three line endings, blanks around key and value, comments, and a line
    // without an equals sign. Section names match without regard to case, and only the first
    // [files] section counts, so /v/second-section.flv stays out. The keys 5, 2, 9 are not sorted.
    const QByteArray text = " ; edited by hand\n"
                            "[FILES]\n"
                            "  5 = /v/five.flv  \r\n"
                            "\n"
                            "2=/v/two.flv\r"
                            "; 3=/v/commented.flv\n"
                            "9=/v/nine.flv\n"
                            "no equals sign\n"
                            "[other]\n"
                            "0=/v/elsewhere.flv\n"
                            "[files]\n"
                            "1=/v/second-section.flv\n";
    const PlaylistFileContent read = parsePlaylist(text);
    EXPECT_EQ(read.files, (QStringList{QStringLiteral("/v/five.flv"), QStringLiteral("/v/two.flv"),
                                       QStringLiteral("/v/nine.flv")}));
    EXPECT_TRUE(read.lastFile.isEmpty());
}

TEST(PlaylistFileTest, DuplicateKeysEachReadTheirKeysFirstValue)
{
    // Each line gives one entry, but its value is looked up by key and the first match wins. The
    // third line, 0=/c.flv, therefore gives /a.flv again, and x=/e.flv gives /d.flv because X and
    // x are the same key.
    const QByteArray text = "[files]\n0=/a.flv\n1=/b.flv\n0=/c.flv\nX=/d.flv\nx=/e.flv\n";
    // The same as asking the configuration for each key in turn.
    Configuration ini;
    ini.fromText(text);
    QStringList oneByOne;
    // The list of keys repeats a key for each line it stands on, so five lines give five lookups.
    for (const QByteArray& key : ini.keys("files"))
        oneByOne.append(QString::fromUtf8(ini.readString("files", key, {})));
    EXPECT_EQ(oneByOne,
              (QStringList{QStringLiteral("/a.flv"), QStringLiteral("/b.flv"), QStringLiteral("/a.flv"),
                           QStringLiteral("/d.flv"), QStringLiteral("/d.flv")}));
    EXPECT_EQ(parsePlaylist(text).files, oneByOne);
}

TEST(PlaylistFileTest, OptionValuesAreNumbers)
{
    struct Case
    {
        const char* value;
        // Three outcomes have to be told apart: on, off, and no number at all, which leaves the
        // option unset.
        std::optional<bool> expected;
    };
    // Any number other than zero means on, so 7 and -1 do as well as 1. Hexadecimal is accepted
    // with 0x, 0X or $, so 0X0 is off and $10 is on. Blanks around the value are dropped, but 1.0,
    // a word and an empty value are no numbers.
    const Case cases[] = {
        {"1", true},        {"0", false},          {"0x1", true}, {"0X0", false},
        {"$10", true},      {"-1", true},          {"7", true},   {"yes", std::nullopt},
        {"", std::nullopt}, {"1.0", std::nullopt}, {" 1 ", true},
    };
    for (const Case& c : cases) {
        const PlaylistFileContent read = parsePlaylist(QByteArray("[options]\nshuffle=") + c.value + "\n");
        EXPECT_EQ(read.options.shuffle, c.expected) << '"' << c.value << '"';
        // Only shuffle stands in the text, so repeat must remain unset and must not be filled with
        // its default.
        EXPECT_FALSE(read.options.repeat.has_value());
    }
    const PlaylistFileContent read = parsePlaylist("[OPTIONS]\nRePeAt=0x0\nrepeat=1\nautoplay=no\n");
    EXPECT_EQ(read.options.repeat, false); // names without regard to case; the first line wins
    PlaylistOptions current;
    current.autoPlay = true;
    EXPECT_TRUE(read.options.appliedTo(current).autoPlay); // not a number: the current value stays
    EXPECT_FALSE(read.options.appliedTo(current).repeat);
}

TEST(PlaylistFileTest, TypeVersionAndCountAreNotNeeded)
{
    // The count says 7 while two entries follow. Reading goes by the lines that are there and does
    // not rely on filescount.
    const QByteArray full =
        crlf("[type]\ntype=playlist\nversion=1\n[general]\nlastfile=/v/b.flv\nfilescount=7\n"
             "[files]\n0=/v/a.flv\n1=/v/b.flv\n");
    const QByteArray bare = crlf("[general]\nlastfile=/v/b.flv\n[files]\n0=/v/a.flv\n1=/v/b.flv\n");
    const PlaylistFileContent a = parsePlaylist(full);
    const PlaylistFileContent b = parsePlaylist(bare);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.lastFile, b.lastFile);
    EXPECT_EQ(b.files.size(), 2);
}

TEST(PlaylistFileTest, TextThatIsNoPlaylistGivesNothing)
{
    // The explicit length of 13 is needed because the second text begins with a zero byte, where a
    // plain C string would end. Its garbage=1 line belongs to no section, and the third text has
    // the right keys but values that are not numbers.
    for (const QByteArray& text : {QByteArray(), QByteArray("\x00\xff\x10garbage=1\n", 13),
                                   QByteArray("[playerwindow]\ntop=abc\nmute=\n")}) {
        const PlaylistFileContent read = parsePlaylist(text);
        EXPECT_TRUE(read.files.isEmpty());
        EXPECT_TRUE(read.lastFile.isEmpty());
        // This asks whether the optionals are set, not what they hold, so even a value of 0 read
        // from such a text would fail.
        EXPECT_FALSE(read.top || read.left || read.height || read.width || read.volume || read.soundOn);
        EXPECT_EQ(read.options.appliedTo(PlaylistOptions{}), PlaylistOptions{});
    }
}

} // namespace

namespace {

// Reading a playlist goes through the [files] section once, without building the configuration's
// image of it: what it gives must be what the configuration's INI rules give, on hand-made texts too.
TEST(PlaylistFileTest, ReadsWhatTheConfigurationRulesRead)
{
    // Each text tries one kind of irregularity: keys before any section, repeated sections, keys
    // differing in case or in a byte outside ASCII, lone CR endings, a header with no closing
    // bracket, empty keys and values, and no text at all. No expected results are written down, as
    // the configuration supplies them.
    const char* const texts[] = {
        "[files]\n0=/a.flv\n1=/b.flv\n",
        "0=/before/any/section.flv\n[files]\n0=/a.flv\n",
        "[FILES]\n  7 =  /spaced.flv  \r\n\r\n;0=/comment.flv\nno equals sign\n8==/starts/with/equals.flv\n",
        "[files]\n0=/first.flv\n[general]\nlastfile=/x.flv\n[files]\n1=/second/section.flv\n",
        "[files]\n1=/one.flv\nA=/upper.flv\na=/lower.flv\n1=/again.flv\n\xc9=/e.flv\n\xe9=/e2.flv\n",
        "[ files ]\n0=/a.flv\r1=/cr/only.flv\r\r\n2=/crlf.flv\n\r3=/lf-cr.flv",
        "[options]\nshuffle=1\n[files]\n0=/"
        "a.flv\n[options]\nshuffle=0\nrepeat=0\n[playerwindow]\nvolume=0x1f\n",
        "[general]\nlastfile = /Last.FLV \n[files]\n=/empty/key.flv\n0=\n1=/\xc3\xa9t\xc3\xa9.flv\n",
        "[files\n0=/not/a/section.flv\n[files]x\n[]\n[files]\n[general]\n0=/general.flv\n",
        "",
    };
    for (const char* text : texts) {
        Configuration ini;
        ini.fromText(text);
        QStringList files;
        // The configuration's own view of the section is the expected list, duplicates and order
        // included.
        for (const QByteArray& value : ini.values("files"))
            files.append(QString::fromUtf8(value));
        const PlaylistFileContent content = parsePlaylist(text);
        EXPECT_EQ(content.files, files) << text;
        EXPECT_EQ(content.lastFile, QString::fromUtf8(ini.readString("general", "lastfile", QByteArray())))
            << text;
        // Both sides get the same fallback, so a key that neither of them finds compares equal,
        // and a key found by only one of them shows when its value differs from the fallback.
        EXPECT_EQ(content.options.shuffle.value_or(false), ini.readBool("options", "shuffle", false)) << text;
        EXPECT_EQ(content.options.repeat.value_or(true), ini.readBool("options", "repeat", true)) << text;
        EXPECT_EQ(content.volume.value_or(-1), ini.readInteger("playerwindow", "volume", -1)) << text;
    }
}

} // namespace
