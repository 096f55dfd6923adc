/*
 * Enciphers and deciphers byte strings with Blowfish through libgcrypt, keeping their length. The
 * two password functions share runCbc(), which derives the key and IV from the password alone, so
 * equal input and password give equal output. The two raw functions go through rawEncrypt() with
 * the caller's key as it is. Both paths bring the library up before they open a cipher handle.
 */
#include "ConfigCipher.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace tavimo::cipher {

namespace {

constexpr size_t BlockSize = 8;

QString gcryptError(gcry_error_t err)
{
    // gcry_err_code() strips the error source that gcry_error_t also carries.
    return QStringLiteral("%1 NUMBER : %2").arg(QString::fromUtf8(gcry_strerror(err))).arg(gcry_err_code(err));
}

// Owns one libgcrypt cipher handle.
class CipherHandle final
{
public:
    // Failure is reported through `err`, which must be checked before get() is used. If only the
    // key is refused, the destructor still closes the opened handle.
    CipherHandle(int mode, const QByteArray& key, gcry_error_t& err)
    {
        err = gcry_cipher_open(&m_handle, GCRY_CIPHER_BLOWFISH, mode, 0);
        if (!err)
            err = gcry_cipher_setkey(m_handle, key.constData(), size_t(key.size()));
    }
    ~CipherHandle()
    {
        if (m_handle)
            gcry_cipher_close(m_handle);
    }
    CipherHandle(const CipherHandle&) = delete;
    CipherHandle& operator=(const CipherHandle&) = delete;

    gcry_cipher_hd_t get() const { return m_handle; }

private:
    gcry_cipher_hd_t m_handle = nullptr;
};

QByteArray passwordKey(const QByteArray& password)
{
    QByteArray key(int(gcry_md_get_algo_dlen(GCRY_MD_SHA256)), '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, key.data(), password.constData(), size_t(password.size()));
    return key;
}

// Runs the CBC part over the whole blocks and the residual XOR over the tail. `encrypt` selects the
// direction; the chaining block for the tail is the last cipher block either way.
bool runCbc(QByteArrayView input, const QByteArray& password, bool encrypt, QByteArray& out, QString& error)
{
    // `input` must not be a view of `out`, whose bytes are dropped here before any are read.
    out.clear();
    if (input.isEmpty())
        return true;
    initializeCryptoLibrary();

    const QByteArray key = passwordKey(password);
    gcry_error_t err = 0;
    // Single blocks are encrypted on their own handle, so they leave the CBC chain untouched.
    CipherHandle ecb(GCRY_CIPHER_MODE_ECB, key, err);
    if (err) {
        error = gcryptError(err);
        return false;
    }
    CipherHandle cbc(GCRY_CIPHER_MODE_CBC, key, err);
    if (err) {
        error = gcryptError(err);
        return false;
    }

    unsigned char iv[BlockSize] = {};
    // A null input with length 0 makes libgcrypt encrypt the buffer in place.
    err = gcry_cipher_encrypt(ecb.get(), iv, BlockSize, nullptr, 0);
    if (!err)
        err = gcry_cipher_setiv(cbc.get(), iv, BlockSize);
    if (err) {
        error = gcryptError(err);
        return false;
    }

    const size_t total = size_t(input.size());
    // For 20 bytes, `whole` is 16 and the last 4 are left to the XOR below.
    const size_t whole = total - total % BlockSize;
    out.resize(qsizetype(total));
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(input.data());
    if (whole > 0) {
        err = encrypt ? gcry_cipher_encrypt(cbc.get(), dst, whole, src, whole)
                      : gcry_cipher_decrypt(cbc.get(), dst, whole, src, whole);
        if (err) {
            error = gcryptError(err);
            return false;
        }
    }
    if (whole < total) {
        unsigned char pad[BlockSize];
        // Takes the last cipher block, which is in the output when enciphering and in the input
        // when deciphering. With 20 bytes that is bytes 8 to 15.
        memcpy(pad, whole > 0 ? (encrypt ? dst : src) + whole - BlockSize : iv, BlockSize);
        // Encrypts in both directions: the XOR undoes itself only when both sides build the same
        // pad.
        err = gcry_cipher_encrypt(ecb.get(), pad, BlockSize, nullptr, 0);
        if (err) {
            error = gcryptError(err);
            return false;
        }
        for (size_t i = whole; i < total; ++i)
            dst[i] = src[i] ^ pad[i - whole];
    }
    return true;
}

QByteArray rawEncrypt(int mode, const QByteArray& key, const QByteArray& iv, QByteArrayView data)
{
    initializeCryptoLibrary();
    gcry_error_t err = 0;
    CipherHandle handle(mode, key, err);
    if (!err && !iv.isEmpty())
        err = gcry_cipher_setiv(handle.get(), iv.constData(), size_t(iv.size()));
    QByteArray out(data.size(), '\0');
    // No padding is added, so libgcrypt refuses data that is not a multiple of 8 bytes, and the
    // result is then empty.
    if (!err)
        err = gcry_cipher_encrypt(handle.get(), out.data(), size_t(out.size()), data.data(), size_t(data.size()));
    return err ? QByteArray() : out;
}

} // namespace

void initializeCryptoLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Another library in the process may have finished the setup already; it must not be done
        // twice.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_check_version(nullptr);
            // Has to come before INITIALIZATION_FINISHED, which ends the setup phase.
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

bool encipherBlowfishCbc(QByteArrayView plain, const QByteArray& password, QByteArray& out, QString& error)
{
    return runCbc(plain, password, true, out, error);
}

bool decipherBlowfishCbc(QByteArrayView enciphered, const QByteArray& password, QByteArray& out, QString& error)
{
    return runCbc(enciphered, password, false, out, error);
}

QByteArray blowfishEcbEncrypt(const QByteArray& key, QByteArrayView block)
{
    return rawEncrypt(GCRY_CIPHER_MODE_ECB, key, QByteArray(), block);
}

QByteArray blowfishCbcEncryptRaw(const QByteArray& key, const QByteArray& iv, QByteArrayView blocks)
{
    return rawEncrypt(GCRY_CIPHER_MODE_CBC, key, iv, blocks);
}

} // namespace tavimo::cipher
