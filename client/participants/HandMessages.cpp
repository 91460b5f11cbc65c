#include "HandMessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace hand {

const char kRaisedData[] = "{\"handup\":true}";
const char kLoweredData[] = "{}";

namespace {

QByteArray encode(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact).toBase64();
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
    return root.value("handup") == QJsonValue(true) ? HandState::Raised : HandState::Lowered;
}

QByteArray putdownOnePayload(const QString& fromUserId, const QString& targetUserId)
{
    QJsonObject content;
    content.insert("userId", targetUserId);
    QJsonObject message;
    message.insert("cmd", kCmdPutdownOne);
    message.insert("fromUserId", fromUserId);
    message.insert("content", content);
    return encode(message);
}

QByteArray putdownAllPayload(const QString& fromUserId)
{
    QJsonObject message;
    message.insert("cmd", kCmdPutdownAll);
    message.insert("content", QJsonObject());
    message.insert("fromUserId", fromUserId);
    return encode(message);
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
    if (!cmd.isDouble() || cmd.toDouble() != double(cmd.toInt()))
        return false;
    out.cmd = cmd.toInt();
    out.targetUserId = root.value("content").toObject().value("userId").toString();
    return true;
}

bool asksToLowerOwnHand(const ClientMessage& msg, bool isPrivate, const QString& senderId, const QString& hostId,
                        const QString& selfUserId)
{
    if (hostId.isEmpty() || senderId != hostId)
        return false;
    if (isPrivate)
        return msg.cmd == kCmdPutdownOne && !selfUserId.isEmpty() && msg.targetUserId == selfUserId;
    return msg.cmd == kCmdPutdownAll;
}

}  // namespace hand
