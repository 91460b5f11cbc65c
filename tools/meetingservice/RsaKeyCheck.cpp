#include "RsaKeyCheck.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace meetingservice {

RsaKeyFacts examineRsaKey(const QString& pem, bool isPrivate)
{
    RsaKeyFacts facts;
    const QByteArray bytes = pem.toUtf8();
    EVP_PKEY* key = nullptr;
    // Read as the service reads it: public keys as SubjectPublicKeyInfo or PKCS#1 by their label,
    // private ones as PKCS#1 or PKCS#8; an encrypted key is refused, never prompted for.
    const char* structure = isPrivate ? nullptr : (bytes.contains("BEGIN RSA PUBLIC KEY") ? "type-specific" : "SubjectPublicKeyInfo");
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", structure, "RSA",
                                                              isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), bytes.size()), &BIO_free);
    if (decoder && bio && !bytes.isEmpty() && OSSL_DECODER_from_bio(decoder, bio.get()) == 1 && key
        && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        facts.reads = true;
        facts.bits = EVP_PKEY_get_bits(key);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        facts.valid = ctx && (isPrivate ? EVP_PKEY_check(ctx) : EVP_PKEY_public_check(ctx)) == 1;
        EVP_PKEY_CTX_free(ctx);
    }
    OSSL_DECODER_CTX_free(decoder);
    EVP_PKEY_free(key);
    // What failed is told by the facts; the library's reasons are not left for another caller.
    ERR_clear_error();
    return facts;
}

}  // namespace meetingservice
