// The version record read back from the built executables, from objcopy-made and hand-built ELF files,
// and damaged files of every kind: those give "" and never a crash. Run under SANITIZE=1 as well.
#include "ProgramVersion.h"

#include "ElfFixture.h"
#include "TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <random>

using namespace tavimo;
using namespace elffixture;

namespace {

class ProgramVersionTest : public TempDirTest
{
protected:
    QString write(const QString& name, const QByteArray& bytes) const
    {
        // A fresh file each time: rewriting one in place makes ext4 flush it to disk.
        QFile::remove(path(name));
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return file.fileName();
    }

    QString copy(const QString& source, const QString& name) const
    {
        const QString target = path(name);
        // QFile::copy() does not overwrite, so a test must use each target name once.
        EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
        return target;
    }

    static void run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        // A failed assertion leaves only this method; the calling test goes on.
        ASSERT_TRUE(process.waitForFinished(60000)) << program.toStdString();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // A copy of /bin/true with `note` added as an allocated section `section`.
    QString objcopyFixture(const QString& name, const QByteArray& note,
                           const QString& section = QStringLiteral(".note.tavimo"))
    {
        // objcopy takes a section's contents from a file, and changes the target in place when
        // given one file name.
        const QString blob = write(name + QStringLiteral(".blob"), note);
        const QString target = copy(QStringLiteral("/bin/true"), name);
        run(QStringLiteral("objcopy"),
            {QStringLiteral("--add-section"), section + QLatin1Char('=') + blob,
             QStringLiteral("--set-section-flags"), section + QStringLiteral("=alloc,readonly"), target});
        return target;
    }
};

const QRegularExpression WellFormed(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){3}$"));

TEST_F(ProgramVersionTest, BuiltExecutablesCarryTheProjectVersion)
{
    const QString self = QCoreApplication::applicationFilePath();
    EXPECT_EQ(GetProgramVersion(self), QStringLiteral(TAVIMO_EXPECTED_VERSION));
    EXPECT_EQ(GetProgramVersion(QStringLiteral(TAVIMO_PROGRAM)), QStringLiteral(TAVIMO_EXPECTED_VERSION));

    // Stripping removes the symbol tables, so the record must be found without them. The smaller
    // size shows that strip did remove something.
    const QString stripped = copy(self, QStringLiteral("stripped"));
    run(QStringLiteral("strip"), {QStringLiteral("--strip-all"), stripped});
    EXPECT_LT(QFile(stripped).size(), QFile(self).size());
    EXPECT_EQ(GetProgramVersion(stripped), QStringLiteral(TAVIMO_EXPECTED_VERSION));
}

TEST_F(ProgramVersionTest, FilesWithoutARecordHaveNoVersion)
{
    // Holds the section's name and a version as plain text, so a search of the bytes for either
    // would wrongly find a record.
    const QString text = write(QStringLiteral("readme.txt"), "Tavimo 2.3.0.0\n.note.tavimo\n");
    const QString empty = write(QStringLiteral("empty"), {});
    for (const QString& file :
         {QStringLiteral("/bin/true"), text, empty, path(QStringLiteral("missing")), dir()})
        EXPECT_EQ(GetProgramVersion(file), QString()) << file.toStdString();
}

TEST_F(ProgramVersionTest, ObjcopyFixturesGiveTheirWords)
{
    struct Case
    {
        quint16 parts[4];
        const char* expected;
    };
    // A first part of 65535 sets the top bit of its word, which must not turn it negative. Each
    // expected text is also the file's name, so no two rows may share one.
    const Case cases[] = {
        {{9, 0, 115, 0}, "9.0.115.0"},
        {{65535, 1, 2, 3}, "65535.1.2.3"},
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{1, 65535, 65535, 65535}, "1.65535.65535.65535"},
        {{10, 20, 300, 4000}, "10.20.300.4000"},
    };
    for (const Case& c : cases) {
        const QString file = objcopyFixture(QString::fromLatin1(c.expected),
                                            versionNote(c.parts[0], c.parts[1], c.parts[2], c.parts[3]));
        EXPECT_EQ(GetProgramVersion(file), QLatin1String(c.expected));
    }
}

TEST_F(ProgramVersionTest, ObjcopyNoteInAnotherSectionIsNotTheRecord)
{
    // One name is a character longer than the right one and the other a character shorter, so a
    // comparison by prefix in either direction would fail.
    EXPECT_EQ(GetProgramVersion(objcopyFixture(QStringLiteral("other"), versionNote(9, 0, 115, 0),
                                               QStringLiteral(".note.tavimo2"))),
              QString());
    EXPECT_EQ(GetProgramVersion(objcopyFixture(QStringLiteral("short"), versionNote(9, 0, 115, 0),
                                               QStringLiteral(".note.tavim"))),
              QString());
}

TEST_F(ProgramVersionTest, EveryClassAndByteOrder)
{
    for (const bool is64 : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            const ElfImage image(is64, bigEndian,
                                 {{".text", 1, QByteArray(40, '\x90'), 16},
                                  {".note.tavimo", 7, versionNote(9, 0, 115, 7, bigEndian), 4}});
            const QString file = write(
                QStringLiteral("elf%1%2").arg(is64 ? 64 : 32).arg(bigEndian ? "be" : "le"), image.bytes());
            const auto version = readFileVersion(file);
            ASSERT_TRUE(version.has_value()) << file.toStdString();
            // The raw words: 9 and 0 make 0x00090000, and 115 is 0x73, so 115 and 7 make
            // 0x00730007.
            EXPECT_EQ(version->versionWordHigh, 0x00090000u);
            EXPECT_EQ(version->versionWordLow, 0x00730007u);
            EXPECT_EQ(GetProgramVersion(file), QStringLiteral("9.0.115.7"));
        }
    }
}

TEST_F(ProgramVersionTest, TheFirstMatchingNoteIsTheRecord)
{
    const QByteArray owner("Tavimo", 7);
    const QByteArray nine = versionDesc(9, 0, 0, 0, false);
    struct Case
    {
        const char* name;
        QList<Note> notes;
        const char* expected;
    };
    // The unterminated owner is padded with two zeros, so its bytes equal those of the terminated
    // one and only the recorded size, 6 instead of 7, tells them apart. The empty note is a bare
    // 12-byte header, past which the reader must still move on. Of two records the first has the
    // lower version, so picking the highest would fail as well.
    const Case cases[] = {
        {"only the record", {{owner, 1, nine}}, "9.0.0.0"},
        {"after another owner's note",
         {{QByteArray("GNU", 4), 1, QByteArray(16, 'x')}, {owner, 1, nine}},
         "9.0.0.0"},
        {"after a note of another type",
         {{owner, 2, versionDesc(7, 0, 0, 0, false)}, {owner, 1, nine}},
         "9.0.0.0"},
        {"after a short descriptor", {{owner, 1, QByteArray(4, '\7')}, {owner, 1, nine}}, "9.0.0.0"},
        {"after a long descriptor", {{owner, 1, QByteArray(12, '\7')}, {owner, 1, nine}}, "9.0.0.0"},
        {"after an unterminated name",
         {{QByteArray("Tavimo"), 1, versionDesc(7, 0, 0, 0, false)}, {owner, 1, nine}},
         "9.0.0.0"},
        {"two records", {{owner, 1, versionDesc(8, 1, 0, 0, false)}, {owner, 1, nine}}, "8.1.0.0"},
        {"an empty note first", {{QByteArray(), 0, QByteArray()}, {owner, 1, nine}}, "9.0.0.0"},
        {"no record", {{QByteArray("GNU", 4), 1, nine}, {owner, 2, nine}}, ""},
        {"a longer owner", {{QByteArray("Tavimo2", 8), 1, nine}}, ""},
        {"no notes", {}, ""},
    };
    for (const Case& c : cases) {
        const ElfImage image(true, false, {{".note.tavimo", 7, noteBytes(c.notes, false), 4}});
        EXPECT_EQ(GetProgramVersion(write(QStringLiteral("notes"), image.bytes())), QLatin1String(c.expected))
            << c.name;
    }
}

TEST_F(ProgramVersionTest, OnlyTheNamedSectionHoldsTheRecord)
{
    const QByteArray note = versionNote(9, 0, 0, 0);
    struct Case
    {
        const char* name;
        QList<Section> sections;
        const char* expected;
    };
    // The name decides, not the type: the record is accepted as program bits (type 1). Type 8 has
    // no contents in the file, so its offset and size lead nowhere. An empty section of the right
    // name does not end the search. In the last row the descriptor starts at 12 + 7 = 19 rounded
    // up to 20; rounding to the section's 8 would look at 24.
    const Case cases[] = {
        {"record in .note.other", {{".note.other", 7, note, 4}}, ""},
        {"record as program bits", {{".note.tavimo", 1, note, 4}}, "9.0.0.0"},
        {"record without file contents", {{".note.tavimo", 8, note, 4}}, ""},
        {"record after other sections",
         {{".note.gnu.build-id", 7, noteBytes({{QByteArray("GNU", 4), 3, QByteArray(20, 'b')}}, false), 4},
          {".text", 1, QByteArray(100, '\xc3'), 16},
          {".note.tavimo", 7, note, 4}},
         "9.0.0.0"},
        {"empty section, then a full one",
         {{".note.tavimo", 7, {}, 4}, {".note.tavimo", 7, note, 4}},
         "9.0.0.0"},
        {"section aligned to 8, note padded to 4", {{".note.tavimo", 7, note, 8}}, "9.0.0.0"},
    };
    for (const Case& c : cases) {
        const ElfImage image(true, false, c.sections);
        EXPECT_EQ(GetProgramVersion(write(QStringLiteral("sections"), image.bytes())),
                  QLatin1String(c.expected))
            << c.name;
    }
}

TEST_F(ProgramVersionTest, ExtendedSectionNumbering)
{
    // ELF moves a section count too large for the header into the size of entry 0, leaving 0 in
    // the header, and the index of the name table into its link, leaving 0xffff. Here the small
    // values 3 and 2 take that route, so no file with thousands of sections is needed.
    ElfImage image = versionedElf(9, 0, 115, 0);
    image.setSection(0, SectionField::Size, quint64(image.sectionCount()));
    image.setSection(0, SectionField::Link, quint64(image.sectionCount() - 1));
    image.setHeader(HeaderField::SectionCount, 0);
    image.setHeader(HeaderField::NamesIndex, 0xffff);
    EXPECT_EQ(GetProgramVersion(write(QStringLiteral("extended"), image.bytes())),
              QStringLiteral("9.0.115.0"));
}

// The section table past 4 GiB in a sparse file: offsets are 64-bit and nothing is read whole.
TEST_F(ProgramVersionTest, SectionTableFarIntoAHugeFile)
{
    ElfImage image = versionedElf(9, 0, 115, 0);
    const QByteArray table = image.bytes().mid(image.sectionTableOffset());
    // Cut to 32 bits this offset would be 4096, which lies in the hole of the file and reads as
    // zeros.
    const qint64 farAway = (qint64(1) << 32) + 4096;
    image.setHeader(HeaderField::SectionTableOffset, quint64(farAway));
    QFile file(path(QStringLiteral("huge")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(image.bytes().left(image.sectionTableOffset())), image.sectionTableOffset());
    // Writing after a seek past the end leaves a hole. A file system that refuses this says
    // nothing about the reader, so the test is skipped.
    if (!file.seek(farAway) || file.write(table) != table.size())
        GTEST_SKIP() << "no room for a sparse file here";
    file.close();
    EXPECT_EQ(GetProgramVersion(file.fileName()), QStringLiteral("9.0.115.0"));
}

TEST_F(ProgramVersionTest, DamagedFilesHaveNoVersion)
{
    // As a signed number this is -65536, so a signed comparison with the file's size would let it
    // through.
    constexpr quint64 Huge = 0xffffffffffff0000ull;
    struct Case
    {
        const char* name;
        std::function<void(ElfImage&)> damage;
    };
    constexpr qsizetype NoteAt = 64; // the first section's contents follow the 64-bit header
    // Entry 1 is the note and entry 2 the name table of a 312-byte file. A table starting 70 bytes
    // before the end has room for one 64-byte entry of three. A note section of 20 bytes ends
    // before the descriptor. Sums in 32 bits would wrap: a name size of 0xffffffff rounds up to 0,
    // and 20 plus a descriptor size of 0xfffffffc is 16. A descriptor of 12 bytes ends at 32,
    // while the section has 28.
    const Case cases[] = {
        {"bad magic", [](ElfImage& e) { e.bytes()[1] = 'e'; }},
        {"unknown class", [](ElfImage& e) { e.bytes()[4] = 3; }},
        {"unknown byte order", [](ElfImage& e) { e.bytes()[5] = 0; }},
        {"no section table", [](ElfImage& e) { e.setHeader(HeaderField::SectionTableOffset, 0); }},
        {"table past the end", [](ElfImage& e) { e.setHeader(HeaderField::SectionTableOffset, Huge); }},
        {"table running past the end",
         [](ElfImage& e) { e.setHeader(HeaderField::SectionTableOffset, quint64(e.bytes().size() - 70)); }},
        {"entries too small", [](ElfImage& e) { e.setHeader(HeaderField::SectionEntrySize, 32); }},
        {"too many sections", [](ElfImage& e) { e.setHeader(HeaderField::SectionCount, 0xfffe); }},
        {"huge extended count",
         [](ElfImage& e) {
             // A zero count sends the reader to the size of entry 0; in the next row it finds zero
             // there too.
             e.setHeader(HeaderField::SectionCount, 0);
             e.setSection(0, SectionField::Size, Huge);
         }},
        {"extended count of zero", [](ElfImage& e) { e.setHeader(HeaderField::SectionCount, 0); }},
        {"no name table", [](ElfImage& e) { e.setHeader(HeaderField::NamesIndex, 0); }},
        {"name table index out of range", [](ElfImage& e) { e.setHeader(HeaderField::NamesIndex, 3); }},
        {"extended name table index out of range",
         [](ElfImage& e) {
             e.setHeader(HeaderField::NamesIndex, 0xffff);
             e.setSection(0, SectionField::Link, 0xfffffff0);
         }},
        {"name table past the end", [](ElfImage& e) { e.setSection(2, SectionField::Offset, Huge); }},
        {"huge name table", [](ElfImage& e) { e.setSection(2, SectionField::Size, Huge); }},
        {"name table without contents", [](ElfImage& e) { e.setSection(2, SectionField::Type, 8); }},
        {"section name past the table", [](ElfImage& e) { e.setSection(1, SectionField::Name, 0xfffffff0); }},
        {"section name cut by the table end",
         [](ElfImage& e) {
             // The NUL is still the next byte of the file, so only the table's size shows that the
             // name is cut.
             e.setSection(2, SectionField::Size, 1 + 12); // "\0.note.tavimo" without its NUL
         }},
        {"note section past the end", [](ElfImage& e) { e.setSection(1, SectionField::Offset, Huge); }},
        {"huge note section", [](ElfImage& e) { e.setSection(1, SectionField::Size, Huge); }},
        {"note section running past the end",
         [](ElfImage& e) { e.setSection(1, SectionField::Offset, quint64(e.bytes().size() - 10)); }},
        {"note section cut inside the note", [](ElfImage& e) { e.setSection(1, SectionField::Size, 20); }},
        {"huge name size", [](ElfImage& e) { e.put(NoteAt, 4, 0xffffffff); }},
        {"huge descriptor size", [](ElfImage& e) { e.put(NoteAt + 4, 4, 0xfffffffc); }},
        {"descriptor past the section", [](ElfImage& e) { e.put(NoteAt + 4, 4, 12); }},
    };
    for (const Case& c : cases) {
        // Each row damages a fresh image, and rows rely on its having entries 0 to 2: index 3 is
        // the first out of range.
        ElfImage image = versionedElf(9, 0, 115, 0);
        ASSERT_EQ(image.sectionCount(), 3);
        c.damage(image);
        EXPECT_EQ(GetProgramVersion(write(QStringLiteral("damaged"), image.bytes())), QString()) << c.name;
    }
}

TEST_F(ProgramVersionTest, TruncatedExecutablesHaveNoVersion)
{
    QFile self(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const qint64 size = self.size();
    // The short lengths stop inside or right after the magic, the identification and the 64-byte
    // header. Linkers usually put the section table last, so losing one byte already cuts it.
    for (const qint64 length :
         {qint64(1), qint64(4), qint64(16), qint64(63), qint64(64), qint64(4096), size / 2, size - 1}) {
        ASSERT_TRUE(self.seek(0));
        const QString file = write(QStringLiteral("truncated"), self.read(length));
        EXPECT_EQ(GetProgramVersion(file), QString()) << length;
    }
}

// Every truncation and every single-bit flip of a small valid file, and random bytes with and
// without an ELF identification: each gives "" or a well-formed version, never a crash.
TEST_F(ProgramVersionTest, ArbitraryDamageNeverCrashes)
{
    for (const bool is64 : {false, true}) {
        const ElfImage image(is64, !is64, {{".note.tavimo", 7, versionNote(9, 0, 115, 0, !is64), 4}});
        const QByteArray original = image.bytes();
        ASSERT_EQ(GetProgramVersion(write(QStringLiteral("original"), original)),
                  QStringLiteral("9.0.115.0"));
        // The section table is the last thing in the image, so any cut loses part of it and no
        // shorter file may give a version.
        for (qsizetype length = 0; length < original.size(); ++length)
            EXPECT_EQ(GetProgramVersion(write(QStringLiteral("cut"), original.left(length))), QString())
                << length;
        int kept = 0;
        for (qsizetype at = 0; at < original.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray flipped = original;
                flipped[at] = char(flipped[at] ^ (1 << bit));
                const QString version = GetProgramVersion(write(QStringLiteral("flipped"), flipped));
                EXPECT_TRUE(version.isEmpty() || WellFormed.match(version).hasMatch()) << at << ":" << bit;
                kept += version == QStringLiteral("9.0.115.0");
            }
        }
        // Flips in unused fields and padding keep the record readable; flips in the used ones lose it.
        EXPECT_GT(kept, 0);
        // The 64-bit image has 312 * 8 = 2496 flips and the 32-bit one 232 * 8 = 1856; at least
        // one must lose the record.
        EXPECT_LT(kept, original.size() * 8);
    }

    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(2023);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes(qsizetype(rng() % 600), '\0');
        for (char& b : bytes)
            b = char(rng());
        // Even rounds get the magic and a known class and byte order, 1 or 2 each, so that the
        // random bytes reach the checks behind the identification. Shorter arrays are left alone,
        // as the replacement would lengthen them. The literal is split because E is a hexadecimal
        // digit and would join the escape before it.
        if (round % 2 == 0 && bytes.size() >= 6)
            bytes.replace(0, 6,
                          QByteArray("\x7f"
                                     "ELF",
                                     4) +
                              char(1 + rng() % 2) + char(1 + rng() % 2));
        const QString version = GetProgramVersion(write(QStringLiteral("random"), bytes));
        EXPECT_TRUE(version.isEmpty() || WellFormed.match(version).hasMatch()) << round;
    }
}

} // namespace
