// The local meeting service's parsers on arbitrary bytes. The first byte picks one: a request's
// head and form body as a connection delivers them, a form body alone, an encrypted field
// (random, or blocks really encrypted to the service key, which must decrypt to what was sealed),
// or a data set for --data, which every route then answers from. JSON with a repeated key, on
// which Qt 5's parser leaks, is refused by the service before Qt sees it, so no suppression of
// that leak is needed here.
#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "MeetingService.h"
#include "RsaCrypt.h"

using meetingservice::MeetingService;
using meetingservice::Params;
using meetingservice::ReceivedRequest;

namespace {

MeetingService* g_service = nullptr;
QString g_publicKey;
int g_block = 0;

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The service's public key, from its private one in the demo data.
QString publicKeyOf(const QString& privatePem)
{
    const QByteArray pem = privatePem.toUtf8();
    BIO* in = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!key)
        return QString();
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* text = nullptr;
    const long n = BIO_get_mem_data(out, &text);
    const QString result = QString::fromLatin1(text, static_cast<int>(n));
    BIO_free(out);
    EVP_PKEY_free(key);
    return result;
}

void headRoad(const QByteArray& in)
{
    const int end = in.indexOf("\r\n\r\n");
    if (end < 0 || end + 4 > g_service->limits().maxHeaderBytes)
        return;
    const int status = g_service->checkRequestHead(in.left(end + 4));
    // The statuses a head can be refused with: malformed, too large a body, another site's
    // request, a method not allowed, a Host that is not the service's, an unknown transfer coding
    // or method.
    static const int kRefusals[] = {400, 403, 405, 413, 421, 501};
    if (status != 0 && std::find(std::begin(kRefusals), std::end(kRefusals), status) == std::end(kRefusals))
        std::abort();
    if (status == 0)
        MeetingService::decodeFormBody(in.mid(end + 4));
}

void formRoad(const QByteArray& in)
{
    const Params pairs = MeetingService::decodeFormBody(in);
    if (pairs.size() > in.count('&') + 1)
        std::abort();
}

void randomFieldRoad(const QByteArray& in)
{
    g_service->decryptedField(QString::fromLatin1(in.toBase64()));
    g_service->decryptedField(QString::fromLatin1(in));
}

// Blocks sealed to the service key: each one's bytes come back, read as UTF-8 block by block.
void sealedFieldRoad(const QByteArray& in)
{
    const int room = g_block - 11;
    QByteArray cipher;
    QString expected;
    int at = 0;
    // One block past the limit is enough to see the field refused.
    while (at < in.size() && cipher.size() / g_block <= g_service->limits().maxFieldBlocks) {
        const int n = qMin(room, 1 + static_cast<uint8_t>(in[at]) % room);
        const QByteArray plain = in.mid(at + 1, n);
        at += 1 + n;
        cipher += RsaCrypt::publicEncryptBytes(plain, g_publicKey);
        expected += QString::fromUtf8(plain);
    }
    const QString got = g_service->decryptedField(QString::fromLatin1(cipher.toBase64()));
    const int blocks = cipher.size() / g_block;
    if (blocks <= g_service->limits().maxFieldBlocks ? got != expected : !got.isNull())
        std::abort();
}

ReceivedRequest request(const char* method, const char* path, const QByteArray& query, const QByteArray& form)
{
    ReceivedRequest r;
    r.method = QString::fromLatin1(method);
    r.path = QString::fromLatin1(path);
    r.query = MeetingService::decodeFormBody(query);
    r.form = MeetingService::decodeFormBody(form);
    return r;
}

void dataRoad(const QByteArray& in)
{
    MeetingService service;
    if (!service.loadData(in))
        return;
    const QByteArray ids = "room_id=1&session_id=s&user_id=1&device_id=1&call_id=c1&liver_id=1&token=t&name=n"
                           "&access_key=a&secret_key=b&addr=1.2.3.4&proto_type=1&is_lock=1&password=p";
    static const char* const paths[] = {
        "/ovk2api/v1/auth/login", "/ovk2api/v1/auth/single_login", "/ovk2api/v1/auth/refresh",
        "/ovk2api/v1/room/get_room_params", "/ovk2api/v1/certificate/get", "/sdkapi/v2/app/get_token",
        "/ovk2api/v1/auth/get_room_token", "/ovk2api/v1/system/get_version",
        "/ovk2api/v1/system/get_rtc_user_defined_info", "/ovk2api/v1/device/search_outgoing_devices",
        "/ovk2api/v1/device/get_enum_bit_data", "/ovk2api/v1/device/invite_outgoing_device",
        "/ovk2api/v1/room/room_pass_validate", "/ovk2api/v1/room/room_lock", "/ovk2api/v1/live/createUserLive",
        "/ovk2api/v1/live/destroyLive", "/ovk2api/v1/live/getLiveByRoomId", "/ovk2api/v1/room/get_invited_list",
        "/ovk2api/v1/room/invite_device", "/ovk2api/v1/room/get_invite_status",
        "/ovk2api/v1/room/get_invite_types", "/ovk2api/v1/liver/get_default_publish_url"};
    for (const char* path : paths) {
        service.answerFor(request("GET", path, ids, QByteArray()));
        service.answerFor(request("POST", path, QByteArray(), ids + "&email=a%40b&data=AAAA"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(dropMessage);
    static QCoreApplication app(*argc, *argv);
    g_service = new MeetingService();
    if (!g_service->loadDemoData())
        std::abort();
    const QString privateKey = g_service->data().value(QStringLiteral("service_private_key")).toString();
    g_publicKey = publicKeyOf(privateKey);
    g_block = RsaCrypt::blockSize(privateKey, true);
    if (g_publicKey.isEmpty() || g_block <= 11)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    const QByteArray in(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    switch (data[0] % 5) {
    case 0:
        headRoad(in);
        break;
    case 1:
        formRoad(in);
        break;
    case 2:
        randomFieldRoad(in);
        break;
    case 3:
        sealedFieldRoad(in);
        break;
    default:
        dataRoad(in);
        break;
    }
    return 0;
}
