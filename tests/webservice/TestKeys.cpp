/*
 * Generates one RSA key and writes it out as PEM text in three forms through a shared helper; a
 * failed step leaves empty strings instead of raising an error.
 */
#include "TestKeys.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace {

QString encode(EVP_PKEY* key, int selection, const char* structure)
{
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr);
    if (!ctx)
        return QString();
    // Null asks the encoder to allocate the buffer itself, so it must be released with
    // OPENSSL_free.
    unsigned char* data = nullptr;
    size_t len = 0;
    QString out;
    if (OSSL_ENCODER_to_data(ctx, &data, &len) == 1)
        out = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<int>(len));
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return out;
}

}  // namespace

TestKeyPair makeTestKeyPair(int bits)
{
    TestKeyPair pair;
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!key)
        return pair;
    // "type-specific" means PKCS#1 for RSA; the selection makes it the private form here, the
    // public one below.
    pair.privatePkcs1 = encode(key, EVP_PKEY_KEYPAIR, "type-specific");
    pair.publicSpki = encode(key, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo");
    pair.publicPkcs1 = encode(key, EVP_PKEY_PUBLIC_KEY, "type-specific");
    EVP_PKEY_free(key);
    return pair;
}
