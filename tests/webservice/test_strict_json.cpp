// JSON from outside reaches Qt's parser only without a repeated key (Qt 5 leaks the value a
// repeated key replaces): the check's verdicts, and the service's two readers of such text, the
// data set and the sealed body of the certificate request.
#include "LocalServiceSupport.h"

#include <QDateTime>

#include "StrictJson.h"

namespace {

struct JsonCase {
    const char* name;
    QByteArray text;
    // The expected verdict: true needs well-formed text, no key twice within one object, and
    // nesting of at most 1024.
    bool taken;
};

// Builds arrays one inside the other around an empty innermost one: nested(2) gives [[]], so depth
// is the number of arrays open at once.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

TEST(StrictJson, RepeatedKeysAndBrokenTextNeverReachQt)
{
    const JsonCase cases[] = {
        {"plain object", R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
        {"white space around", " \t\r\n{ \"a\" : 1 } \n", true},
        {"numbers", R"([0,-1,2.5,-0.5e10,1E+2,3e-4])", true},
        {"repeated key", R"({"a":{},"a":1})", false},
        {"repeated key replacing an array (Qt leaks it)", R"({"a":[1],"a":1})", false},
        {"repeated key, same value", R"({"a":1,"a":1})", false},
        {"repeated key deep inside", R"({"x":[{"b":{"c":1,"c":2}}]})", false},
        {"same key in two objects", R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", true},
        {"repeated key written with an escape", R"({"a":1,"\u0061":2})", false},
        {"repeated key escaped both times", R"({"\"":1,"\u0022":2})", false},
        {"repeated key, raw and escaped UTF-8", "{\"\xc3\xa9\":1,\"\\u00e9\":2}", false},
        {"keys that differ after a NUL", R"({"a\u0000":1,"a":2})", true},
        {"trailing comma", R"({"a":1,})", false},
        {"missing colon", R"({"a" 1})", false},
        {"bare word", R"({"a":yes})", false},
        {"garbage after the value", R"({"a":1} x)", false},
        {"unterminated string", R"({"a":"b)", false},
        {"control character in a string", "{\"a\":\"b\x01\"}", false},
        {"bad escape", R"({"a":"\x"})", false},
        {"short unicode escape", R"({"a":"\u12"})", false},
        {"leading zero", R"([01])", false},
        {"empty text", "", false},
        {"nesting at Qt's limit of 1024", nested(1024), true},
        {"nesting past it", nested(1025), false},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meetingservice::isJsonWithoutRepeatedKeys(c.text), c.taken);
    }
    // The entry is there to be lost: toInt() gives 0 for a missing key, so reading 1 after both
    // refusals proves neither touched the object.
    QJsonObject out{{"kept", 1}};
    EXPECT_FALSE(meetingservice::parseJsonObject(R"({"a":{},"a":1})", out));
    EXPECT_FALSE(meetingservice::parseJsonObject("[1]", out)) << "an array is not an object";
    EXPECT_EQ(out.value("kept").toInt(), 1) << "a refused text leaves the object as it was";
    ASSERT_TRUE(meetingservice::parseJsonObject(R"({"a":{"b":2}})", out));
    EXPECT_EQ(out.value("a").toObject().value("b").toInt(), 2);
}

TEST_F(LocalService, ADataSetOrCertificateBodyWithARepeatedKeyIsRefused)
{
    meetingservice::MeetingService other;
    EXPECT_FALSE(other.loadData(R"({"users":[],"rooms":{},"rooms":[]})"));
    EXPECT_TRUE(other.data().isEmpty());

    // The certificate body as the client seals it, once as it is and once with a key repeated.
    const qint64 stamp = QDateTime::currentSecsSinceEpoch();
    // Seals the body with the service's public key, posts it and returns the reply's ret. A reply
    // without a numeric ret gives -1, which matches neither expected result.
    const auto certificate = [&](const QByteArray& body) {
        // Percent-encoding keeps characters such as + or & in the sealed text from being read as
        // form syntax.
        const QByteArray field = QUrl::toPercentEncoding(RsaCrypt().pubEncrypt(QString::fromUtf8(body), s_serviceKeys.publicSpki));
        return ask(postRequest(QStringLiteral("/ovk2api/v1/certificate/get"), "data=" + field)).json().value(QStringLiteral("ret")).toInt(-1);
    };
    const QByteArray sound = R"({"access_key":"plix_wanbur","secret_key":"plix_hurdol","timestamp":)" + QByteArray::number(stamp) + "}";
    // Both secret_key values are equal and the stamp is shared with the sound body, so only the
    // repetition can explain a different answer.
    const QByteArray repeated = R"({"access_key":"plix_wanbur","secret_key":"plix_hurdol","secret_key":"plix_hurdol","timestamp":)"
                                + QByteArray::number(stamp) + "}";
    EXPECT_EQ(certificate(sound), 0);
    EXPECT_EQ(certificate(repeated), 10201);
}
