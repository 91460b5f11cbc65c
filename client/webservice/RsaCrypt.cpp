#include "RsaCrypt.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Reads an RSA key from PEM text. Public keys come as SubjectPublicKeyInfo ("PUBLIC KEY") or as
// PKCS#1 ("RSA PUBLIC KEY"); private keys as PKCS#1 or PKCS#8. No password callback: an
// encrypted key is refused rather than prompting.
KeyPtr readKey(const QString& pem, bool isPrivate)
{
    const QByteArray bytes = pem.toUtf8();
    if (bytes.isEmpty())
        return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.constData(), bytes.size()));
    if (!bio)
        return nullptr;
    const bool pkcs1Public = !isPrivate && bytes.contains("BEGIN RSA PUBLIC KEY");
    const char* structure = isPrivate ? nullptr : (pkcs1Public ? "type-specific" : "SubjectPublicKeyInfo");
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", structure, "RSA", isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (!decoder)
        return nullptr;
    const bool decoded = OSSL_DECODER_from_bio(decoder, bio.get()) == 1;
    OSSL_DECODER_CTX_free(decoder);
    if (!decoded || !key) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return KeyPtr(key);
}

CtxPtr makeContext(EVP_PKEY* key, bool decrypt)
{
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx)
        return nullptr;
    if ((decrypt ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get())) != 1)
        return nullptr;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return nullptr;
    if (decrypt) {
        // Newer libcrypto answers a bad padding with random bytes instead of an error; the
        // certificate decryption must see a block under the wrong key fail.
        unsigned int implicitRejection = 0;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
            OSSL_PARAM_construct_end(),
        };
        EVP_PKEY_CTX_set_params(ctx.get(), params);
    }
    return ctx;
}

}  // namespace

int RsaCrypt::blockSize(const QString& keyPem, bool isPrivate)
{
    KeyPtr key = readKey(keyPem, isPrivate);
    return key ? EVP_PKEY_get_size(key.get()) : 0;
}

QByteArray RsaCrypt::publicEncryptBytes(const QByteArray& plain, const QString& publicKeyPem)
{
    KeyPtr key = readKey(publicKeyPem, false);
    if (!key)
        return QByteArray();
    CtxPtr ctx = makeContext(key.get(), false);
    if (!ctx)
        return QByteArray();
    size_t outLen = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    QByteArray out(static_cast<int>(outLen), '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                         reinterpret_cast<const unsigned char*>(plain.constData()),
                         static_cast<size_t>(plain.size())) != 1)
        return QByteArray();
    out.truncate(static_cast<int>(outLen));
    return out;
}

namespace {

// Decrypts the cipher block by block and hands each block's plain bytes on; a block that does
// not decrypt (short, or under another key) adds nothing. A cipher of more than maxBlocks blocks
// (unless maxBlocks is kAnyBlocks) is refused before any block is decrypted.
template <typename Sink>
bool decryptBlocks(const QByteArray& cipher, const QString& privateKeyPem, int maxBlocks, Sink sink)
{
    KeyPtr key = readKey(privateKeyPem, true);
    if (!key)
        return false;
    const int block = EVP_PKEY_get_size(key.get());
    if (block <= 0)
        return false;
    const bool capped = maxBlocks != RsaCrypt::kAnyBlocks;
    if (capped && (cipher.size() + block - 1) / block > maxBlocks)
        return false;
    CtxPtr ctx = makeContext(key.get(), true);
    if (!ctx)
        return false;
    QByteArray out(block, '\0');
    for (int pos = 0; pos < cipher.size(); pos += block) {
        const int len = qMin(block, cipher.size() - pos);
        out.fill('\0');
        size_t outLen = static_cast<size_t>(block);
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                             reinterpret_cast<const unsigned char*>(cipher.constData() + pos),
                             static_cast<size_t>(len)) == 1)
            sink(QByteArray(out.constData(), static_cast<int>(outLen)));
    }
    return true;
}

}  // namespace

QByteArray RsaCrypt::privateDecryptBytes(const QByteArray& cipher, const QString& privateKeyPem,
                                          int maxBlocks)
{
    QByteArray result;
    decryptBlocks(cipher, privateKeyPem, maxBlocks, [&result](const QByteArray& plain) { result.append(plain); });
    return result;
}

QString RsaCrypt::pubEncrypt(const QString& text, const QString& publicKeyPem)
{
    const QByteArray cipher = publicEncryptBytes(text.toUtf8(), publicKeyPem);
    if (cipher.isEmpty())
        return QString();
    return QString::fromLatin1(cipher.toBase64());
}

QString RsaCrypt::priDecrypt(const QString& base64, const QString& privateKeyPem, int maxBlocks)
{
    // Each block's plain text is read as UTF-8 on its own, as the sender split them.
    QString result;
    decryptBlocks(QByteArray::fromBase64(base64.toUtf8()), privateKeyPem, maxBlocks,
                  [&result](const QByteArray& plain) { result += QString::fromUtf8(plain); });
    return result;
}
