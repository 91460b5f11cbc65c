// RSA helpers and certificate decryption, with keys made for the run.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>

#include "CHttpHandle.h"
#include "RsaCrypt.h"
#include "TestKeys.h"

namespace {

const TestKeyPair& keys()
{
    static const TestKeyPair pair = makeTestKeyPair();
    return pair;
}

const TestKeyPair& otherKeys()
{
    static const TestKeyPair pair = makeTestKeyPair();
    return pair;
}

QString sealed(const QByteArray& plain, const QString& publicKey)
{
    return QString::fromLatin1(RsaCrypt::publicEncryptBytes(plain, publicKey).toBase64());
}

}  // namespace

TEST(RsaCrypt, KeysAreThere)
{
    ASSERT_TRUE(keys().privatePkcs1.contains(QStringLiteral("BEGIN RSA PRIVATE KEY")));
    ASSERT_TRUE(keys().publicSpki.contains(QStringLiteral("BEGIN PUBLIC KEY")));
    ASSERT_TRUE(keys().publicPkcs1.contains(QStringLiteral("BEGIN RSA PUBLIC KEY")));
}

TEST(RsaCrypt, RoundTripWithBothPublicKeyForms)
{
    RsaCrypt rsa;
    for (const QString& pub : {keys().publicSpki, keys().publicPkcs1}) {
        const QString cipher = rsa.pubEncrypt(QStringLiteral("user@example.org 张三"), pub);
        ASSERT_EQ(cipher.size(), 172);
        EXPECT_EQ(rsa.priDecrypt(cipher, keys().privatePkcs1), QStringLiteral("user@example.org 张三"));
    }
}

TEST(RsaCrypt, BlockLimits)
{
    RsaCrypt rsa;
    EXPECT_EQ(rsa.pubEncrypt(QString(117, QLatin1Char('a')), keys().publicSpki).size(), 172);
    EXPECT_TRUE(rsa.pubEncrypt(QString(118, QLatin1Char('a')), keys().publicSpki).isEmpty());
    // 50 characters of three UTF-8 bytes each are 150 bytes: too long for one block.
    EXPECT_TRUE(rsa.pubEncrypt(QString(50, QChar(0x5F20)), keys().publicSpki).isEmpty());
}

TEST(RsaCrypt, BadKeysGiveEmptyText)
{
    RsaCrypt rsa;
    EXPECT_TRUE(rsa.pubEncrypt(QStringLiteral("x"), QStringLiteral("not a key")).isEmpty());
    EXPECT_TRUE(rsa.pubEncrypt(QStringLiteral("x"), QString()).isEmpty());
    EXPECT_TRUE(rsa.pubEncrypt(QStringLiteral("x"), keys().privatePkcs1.left(100)).isEmpty());
    const QString cipher = rsa.pubEncrypt(QStringLiteral("x"), keys().publicSpki);
    EXPECT_TRUE(rsa.priDecrypt(cipher, keys().publicSpki).isEmpty());
    EXPECT_TRUE(rsa.priDecrypt(cipher, QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n")).isEmpty());
}

TEST(RsaCrypt, BlocksJoinedShortTailAndForeignBlocksSkipped)
{
    RsaCrypt rsa;
    const QByteArray first = RsaCrypt::publicEncryptBytes("first part,", keys().publicSpki);
    const QByteArray second = RsaCrypt::publicEncryptBytes("second part", keys().publicSpki);
    const QByteArray foreign = RsaCrypt::publicEncryptBytes("foreign", otherKeys().publicSpki);
    ASSERT_EQ(first.size(), 128);
    const QByteArray extra(40, 'z');
    EXPECT_EQ(rsa.priDecrypt(QString::fromLatin1((first + second + extra).toBase64()), keys().privatePkcs1),
              QStringLiteral("first part,second part"));
    // A block under another key must fail, not come back as random bytes.
    EXPECT_EQ(rsa.priDecrypt(QString::fromLatin1((foreign + second).toBase64()), keys().privatePkcs1),
              QStringLiteral("second part"));
    // Characters outside the Base64 alphabet are skipped.
    QString spaced = QString::fromLatin1(first.toBase64());
    spaced.insert(10, QStringLiteral("\n \t"));
    EXPECT_EQ(rsa.priDecrypt(spaced, keys().privatePkcs1), QStringLiteral("first part,"));
}

TEST(RsaCrypt, CipherOverTheBlockLimitIsRefusedWhole)
{
    RsaCrypt rsa;
    const QByteArray one = RsaCrypt::publicEncryptBytes("ab", keys().publicSpki);
    ASSERT_EQ(one.size(), 128);
    const QString three = QString::fromLatin1((one + one + one).toBase64());
    EXPECT_EQ(rsa.priDecrypt(three, keys().privatePkcs1, 3), QStringLiteral("ababab"));
    EXPECT_TRUE(rsa.priDecrypt(three, keys().privatePkcs1, 2).isEmpty());
    // A short tail counts as a block of its own.
    EXPECT_TRUE(RsaCrypt::privateDecryptBytes(one + one + "z", keys().privatePkcs1, 2).isEmpty());
}

// Without a limit of the caller's every block is decrypted, however many: 40 blocks give 80 bytes.
TEST(RsaCrypt, WithoutALimitEveryBlockIsDecrypted)
{
    const QByteArray one = RsaCrypt::publicEncryptBytes("ab", keys().publicSpki);
    ASSERT_EQ(one.size(), 128);
    QByteArray many;
    for (int i = 0; i < 40; ++i)
        many += one;
    EXPECT_EQ(RsaCrypt::privateDecryptBytes(many, keys().privatePkcs1).size(), 80);
    EXPECT_EQ(RsaCrypt().priDecrypt(QString::fromLatin1(many.toBase64()), keys().privatePkcs1), QStringLiteral("ab").repeated(40));
}

class CertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CHttpHandle::Config config = CHttpHandle::defaultConfig();
        config.clientPrivateKey = keys().privatePkcs1;
        handle.setConfig(config);
    }
    CHttpHandle handle;
};

TEST_F(CertificateTest, Table)
{
    const QString pub = keys().publicSpki;
    const QString a = sealed(R"({"access_key":"ak1",)", pub);
    const QString b = sealed(R"("secret_key":"sk2"})", pub);
    const QString whole = sealed(R"({"access_key":"ak1","secret_key":"sk2"})", pub);
    const QString marker = QStringLiteral("$$OVK$$");
    struct Case {
        const char* name;
        QString data;
        bool ok;
        QString access;
        QString secret;
    } cases[] = {
        {"two pieces", a + marker + b, true, QStringLiteral("ak1"), QStringLiteral("sk2")},
        {"one piece", whole, true, QStringLiteral("ak1"), QStringLiteral("sk2")},
        {"trailing marker", whole + marker, true, QStringLiteral("ak1"), QStringLiteral("sk2")},
        {"leading marker", marker + whole, false, QString(), QString()},
        {"other key", sealed(R"({"access_key":"ak1","secret_key":"sk2"})", otherKeys().publicSpki), false, QString(), QString()},
        {"not json", sealed("hello", pub), false, QString(), QString()},
        {"no secret", sealed(R"({"access_key":"ak1"})", pub), false, QString(), QString()},
        {"wrong type", sealed(R"({"access_key":"ak1","secret_key":5})", pub), false, QString(), QString()},
        {"empty", QString(), false, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString access;
        QString secret;
        EXPECT_EQ(handle.decryptCertificate(c.data, access, secret), c.ok);
        EXPECT_EQ(access, c.access);
        EXPECT_EQ(secret, c.secret);
    }
}
