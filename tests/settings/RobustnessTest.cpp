// Damaged configuration files come from outside: whatever their bytes, reading them must end in a
// clean failure or a correct result, never a crash. Run under SANITIZE=1 to catch memory errors.
#include "Configuration.h"
#include "LhaMember.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <random>

using namespace tavimo;

namespace {

TEST(Robustness, DamagedMembersNeverCrashAndNeverLie)
{
    const QByteArray text = testdata::iniText(6000);
    const QList<QByteArray> seeds = {lha::packMember(text), lha::packMember(testdata::randomBytes(3000)),
                                     lha::packMember(QByteArray(20000, 'q'))};
    std::mt19937 rng(2024);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray input = seeds[round % seeds.size()];
        const QByteArray original = input;
        switch (rng() % 4) {
        case 0: // flip a few bits
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i) {
                const auto at = qsizetype(rng() % input.size());
                input[at] = char(input[at] ^ (1 << (rng() % 8)));
            }
            break;
        case 1: // cut it short
            input.truncate(rng() % input.size());
            break;
        case 2: // overwrite a header byte
            input[rng() % 34] = char(rng());
            break;
        default: // random bytes after a valid header
            input = input.left(34) + testdata::randomBytes(int(rng() % 4000), rng());
            break;
        }
        QByteArray out;
        QString error;
        if (lha::unpackMember(input, out, error)) {
            ++accepted;
            // Accepting changed bytes is fine only when the CRC still holds (a flip in the time
            // stamp, say) or the input became too short to hold a member.
            EXPECT_TRUE(input.size() < lha::MemberHeaderMinimum || input == original
                        || lha::crc16(out) == quint16(quint8(input[29]) | quint8(input[30]) << 8));
        } else {
            EXPECT_TRUE(out.isEmpty());
            EXPECT_FALSE(error.isEmpty());
        }
    }
    EXPECT_LT(accepted, 3000);
}

TEST(Robustness, AnyBytesParseAsText)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = testdata::randomBytes(int(rng() % 2000), rng());
        for (char& c : bytes) // plenty of the bytes the parser cares about
            if (rng() % 3 == 0)
                c = "[]=;\r\n "[rng() % 7];
        Configuration c;
        c.fromText(bytes);
        const QByteArray once = c.toText();
        Configuration again;
        again.fromText(once);
        EXPECT_EQ(again.toText(), once);
    }
}

} // namespace
