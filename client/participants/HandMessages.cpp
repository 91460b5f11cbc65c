/*
 * Builds and reads the JSON texts by which hands go up and down. An outgoing command is put
 * together as text from ids already quoted by jsonString and then Base64 encoded; an incoming one
 * is decoded by readClientMessage into a ClientMessage, which asksToLowerOwnHand then weighs
 * against its sender and the way it came. Both readers go through parseObject, and no state is
 * kept between calls.
 */
#include "HandMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace hand {

const char kRaisedData[] = "{\"handup\":true}";
const char kLoweredData[] = "{}";

namespace {

// The id as a JSON string, quotes included: whatever it holds stays a value and cannot end the
// string or add members to the message.
QString jsonString(const QString& value)
{
    // The value is wrapped in an array to get it escaped, then the brackets are cut off: ["a"] has
    // 5 bytes, and mid(1, 3) leaves "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The members keep the order the receivers of other clients know; the ids go in as JSON strings.
QByteArray encode(const QString& message)
{
    return message.toUtf8().toBase64();
}

bool parseObject(const QByteArray& text, QJsonObject& out)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

}  // namespace

HandState readHandData(const std::string& userData)
{
    QJsonObject root;
    if (!parseObject(QByteArray::fromStdString(userData), root))
        return HandState::Unreadable;
    // A missing member, 1 or the string "true" all differ from the boolean true and so count as
    // Lowered.
    return root.value("handup") == QJsonValue(true) ? HandState::Raised : HandState::Lowered;
}

QByteArray putdownOnePayload(const QString& fromUserId, const QString& targetUserId)
{
    // The three-argument arg() fills all places in one pass, so an id that holds "%3" is not
    // expanded.
    return encode(QStringLiteral("{\"cmd\":%1,\"fromUserId\":%2,\"content\":{\"userId\":%3}}")
                      .arg(QString::number(kCmdPutdownOne), jsonString(fromUserId), jsonString(targetUserId)));
}

QByteArray putdownAllPayload(const QString& fromUserId)
{
    return encode(QStringLiteral("{\"cmd\":%1,\"content\":{},\"fromUserId\":%2}")
                      .arg(QString::number(kCmdPutdownAll), jsonString(fromUserId)));
}

bool readClientMessage(const char* data, unsigned len, ClientMessage& out)
{
    if (!data || len == 0)
        return false;
    const QByteArray decoded = QByteArray::fromBase64(QByteArray(data, int(len)));
    QJsonObject root;
    if (!parseObject(decoded, root))
        return false;
    const QJsonValue cmd = root.value("cmd");
    // toInt() gives 0 for a number that is not whole: 100.5 is compared with 0 and refused, while
    // 100.0 passes.
    if (!cmd.isDouble() || cmd.toDouble() != double(cmd.toInt()))
        return false;
    out.cmd = cmd.toInt();
    // A missing or wrongly typed content or userId ends as an empty string, not as a failure.
    out.targetUserId = root.value("content").toObject().value("userId").toString();
    return true;
}

bool asksToLowerOwnHand(const ClientMessage& msg, bool isPrivate, const QString& senderId, const QString& hostId,
                        const QString& selfUserId)
{
    // Without the first test an empty sender id would match a host that is not known.
    if (hostId.isEmpty() || senderId != hostId)
        return false;
    if (isPrivate)
        return msg.cmd == kCmdPutdownOne && !selfUserId.isEmpty() && msg.targetUserId == selfUserId;
    return msg.cmd == kCmdPutdownAll;
}

}  // namespace hand
