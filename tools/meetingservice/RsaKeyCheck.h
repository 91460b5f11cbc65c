#pragma once
// The RSA keys of a data set, judged before the service takes them: a key that reads but whose
// numbers do not fit together decrypts nothing right, and a small key cannot hold in one block
// what the client and the service seal in one.
#include <QString>

namespace meetingservice {

// The fewest bits a key of the data set may have: the client seals the account (up to 117 bytes)
// and the certificate request in one PKCS#1 v1.5 block of the service's key, which a 1024-bit
// key's 128-byte block holds.
constexpr int kMinRsaKeyBits = 1024;
constexpr int kMinRsaBlockPayload = kMinRsaKeyBits / 8 - 11;

struct RsaKeyFacts {
    bool reads = false;  // an RSA key of the kind asked for in PEM, read as the service reads it
    int bits = 0;        // its modulus's size
    bool valid = false;  // its numbers fit together (a private key's primes, exponents and modulus)
};

RsaKeyFacts examineRsaKey(const QString& pem, bool isPrivate);

}  // namespace meetingservice
