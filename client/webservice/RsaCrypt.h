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
    // Every block of a cipher costs one private-key operation, so a cipher is refused whole, with
    // an empty result, when it holds more blocks than the caller allows.
    static constexpr int kDefaultMaxBlocks = 16;

    // Decodes the Base64 text and decrypts it block by block; the plain texts joined.
    QString priDecrypt(const QString& base64, const QString& privateKeyPem,
                       int maxBlocks = kDefaultMaxBlocks);

    // The raw forms, for callers that hold bytes (the local service signs its answers with them).
    static QByteArray publicEncryptBytes(const QByteArray& plain, const QString& publicKeyPem);
    static QByteArray privateDecryptBytes(const QByteArray& cipher, const QString& privateKeyPem,
                                          int maxBlocks = kDefaultMaxBlocks);
    // Size of one RSA block of the key in bytes, 0 when the key can not be read.
    static int blockSize(const QString& keyPem, bool isPrivate);
};
