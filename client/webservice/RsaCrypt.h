#pragma once
// RSA with PKCS#1 v1.5 padding on PEM keys, for the sign-in and the certificate exchange.
// Every operation returns an empty text on any failure.
#include <QString>

class RsaCrypt {
public:
    RsaCrypt() = default;
    ~RsaCrypt() = default;

    // Encrypts the text's UTF-8 bytes as one block; Base64 of the cipher text.
    QString pubEncrypt(const QString& text, const QString& publicKeyPem);
    // Every block of a cipher costs one private-key operation. A caller that decrypts what
    // strangers send (the local service) names how many blocks it takes: a cipher of more is
    // refused whole, with an empty result. kAnyBlocks takes every block, as the client does with
    // what its own, verified service sends.
    static constexpr int kAnyBlocks = -1;

    // Decodes the Base64 text and decrypts it block by block; the plain texts joined.
    QString priDecrypt(const QString& base64, const QString& privateKeyPem, int maxBlocks = kAnyBlocks);

    // The raw forms, for callers that hold bytes (the local service signs its answers with them).
    static QByteArray publicEncryptBytes(const QByteArray& plain, const QString& publicKeyPem);
    static QByteArray privateDecryptBytes(const QByteArray& cipher, const QString& privateKeyPem,
                                          int maxBlocks = kAnyBlocks);
    // Size of one RSA block of the key in bytes, 0 when the key can not be read.
    static int blockSize(const QString& keyPem, bool isPrivate);
};
