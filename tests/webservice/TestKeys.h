#pragma once
// RSA key pairs made for a test run, in the PEM forms the client reads.
#include <QString>

struct TestKeyPair {
    QString privatePkcs1;  // "RSA PRIVATE KEY"
    QString publicSpki;    // "PUBLIC KEY"
    QString publicPkcs1;   // "RSA PUBLIC KEY"
};

TestKeyPair makeTestKeyPair(int bits = 1024);
