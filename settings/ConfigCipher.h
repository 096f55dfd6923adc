#pragma once

#include <QByteArray>
#include <QString>

namespace tavimo::cipher {

// The codec's number for Blowfish; every caller of the configuration codec passes it.
inline constexpr int CipherTypeBlowfish = 1;

// Blowfish in CBC mode with residual-block termination, so the enciphered bytes are exactly as long
// as the plain bytes:
//  - key: the SHA-256 digest of the password's bytes (32 bytes, 256 bits);
//  - IV: the encryption of eight zero bytes under that key;
//  - whole 8-byte blocks: ordinary CBC;
//  - a final block shorter than 8 bytes: XORed with the encryption of the previous cipher block
//    (the IV when the input is shorter than one block). Deciphering does the same XOR.
// An empty input gives an empty output. Thread-safe: every call uses its own cipher handles.
//
// Returns false with `error` set ("<message> NUMBER : <code>") when the cipher library refuses.
bool encipherBlowfishCbc(QByteArrayView plain, const QByteArray& password, QByteArray& out, QString& error);
bool decipherBlowfishCbc(QByteArrayView enciphered, const QByteArray& password, QByteArray& out, QString& error);

// Raw Blowfish on single 8-byte blocks with a raw key (no digest), for known-answer checks.
QByteArray blowfishEcbEncrypt(const QByteArray& key, QByteArrayView block);
QByteArray blowfishCbcEncryptRaw(const QByteArray& key, const QByteArray& iv, QByteArrayView blocks);

// Brings libgcrypt up once for the whole program; safe to call from any thread, any number of times.
void initializeCryptoLibrary();

} // namespace tavimo::cipher
