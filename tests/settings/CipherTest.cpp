/*
 * Checks the Blowfish functions from the bottom up: raw ECB and CBC against fixed answers, then
 * the password mode, then round trips over many lengths. The password-mode test builds its
 * expected bytes from the raw functions, so its result means little unless the known-answer tests
 * pass first. The tests work in memory and share no state.
 */
#include "ConfigCipher.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace cipher = tavimo::cipher;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Published Blowfish ECB test vectors (key, plain, cipher).
TEST(Cipher, BlowfishEcbKnownAnswers)
{
    const struct
    {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(cipher::blowfishEcbEncrypt(hex(v.key), hex(v.plain)).toHex(), QByteArray(v.cipher)) << v.key;
}

TEST(Cipher, BlowfishCbcKnownAnswer)
{
    const QByteArray key = hex("0123456789abcdeff0e1d2c3b4a59687");
    const QByteArray iv = hex("fedcba9876543210");
    // "7654321 Now is the time for " and its terminating zero, padded with zeros to 32 bytes.
    const QByteArray plain = hex("37363534333231204e6f77206973207468652074696d6520666f722000000000");
    EXPECT_EQ(cipher::blowfishCbcEncryptRaw(key, iv, plain).toHex(),
              QByteArray("6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"));
}

// The password mode is CBC under SHA-256(password) with IV = E(0), plus the residual XOR for the tail.
TEST(Cipher, PasswordModeIsCbcWithResidualTail)
{
    const QByteArray password = "Pass1word2";
    const QByteArray key = QCryptographicHash::hash(password, QCryptographicHash::Sha256);
    // The IV is not stored with the data: it is the encryption of eight zero bytes under the
    // hashed password, so the password alone is enough to decipher.
    const QByteArray iv = cipher::blowfishEcbEncrypt(key, QByteArray(8, '\0'));
    const QByteArray plain = "0123456789abcdefXYZ"; // two blocks and three bytes

    QByteArray out;
    QString error;
    ASSERT_TRUE(cipher::encipherBlowfishCbc(plain, password, out, error)) << error.toStdString();
    ASSERT_EQ(out.size(), plain.size());
    const QByteArray whole = cipher::blowfishCbcEncryptRaw(key, iv, plain.first(16));
    EXPECT_EQ(out.first(16), whole);
    // The tail is XORed with the encryption of the last cipher block. With 19 bytes, 0 to 15 are
    // plain CBC and 16 to 18 use the first three bytes of this pad, so no padding is added.
    const QByteArray pad = cipher::blowfishEcbEncrypt(key, whole.last(8));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(char(out[16 + i]), char(plain[16 + i] ^ pad[i]));
}

TEST(Cipher, EveryLengthRoundTripsAndKeepsItsLength)
{
    const QByteArray password = "abcDEF123ghiJKL";
    // The range takes in the empty input, inputs shorter than a block, the exact multiples 8, 16,
    // 24 and 32, and the lengths on both sides of them.
    for (int length = 0; length <= 33; ++length) {
        QByteArray plain(length, '\0');
        for (int i = 0; i < length; ++i)
            plain[i] = char(i * 37 + 11);
        QByteArray enciphered, deciphered;
        QString error;
        ASSERT_TRUE(cipher::encipherBlowfishCbc(plain, password, enciphered, error));
        EXPECT_EQ(enciphered.size(), length);
        if (length > 0) {
            EXPECT_NE(enciphered, plain) << length;
        }
        ASSERT_TRUE(cipher::decipherBlowfishCbc(enciphered, password, deciphered, error));
        EXPECT_EQ(deciphered, plain) << length;

        QByteArray wrong;
        // A wrong password still returns true here and just yields other bytes, so a caller has to
        // recognise bad data by its contents.
        ASSERT_TRUE(cipher::decipherBlowfishCbc(enciphered, "another0password", wrong, error));
        if (length > 0) {
            EXPECT_NE(wrong, plain) << length;
        }
    }
}

} // namespace
