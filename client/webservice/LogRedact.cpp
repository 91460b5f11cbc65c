/*
 * Turns web-service bodies and addresses into text for the log, with secret values reduced to
 * their length. A body is parsed, walked recursively with the name each value stands under, and
 * written out again as compact JSON. An address takes a simpler path: its query is rebuilt from
 * the names alone, so no list of secret names is needed there.
 */
#include "LogRedact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

namespace {

// Array elements inherit the name of their array: "token": ["abc"] becomes "token": ["<3 chars>"].
// An object's members are judged by their own names instead, so a string "data" is replaced whole,
// while an object "data" is walked and keeps its harmless members readable.
QJsonValue redact(const QJsonValue& value, const QString& key)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = redact(it.value(), it.key());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            array[i] = redact(array[i], key);
        return array;
    }
    if (value.isString() && isSecretKey(key))
        return secretForLog(value.toString());
    return value;
}

}  // namespace

bool isSecretKey(const QString& key)
{
    // The match is exact and case-sensitive, which is why both access_token and accessToken are
    // listed.
    static const QSet<QString> secrets = {
        QStringLiteral("token"),        QStringLiteral("room_token"),  QStringLiteral("access_token"),
        QStringLiteral("accessToken"),  QStringLiteral("session_id"),  QStringLiteral("sessionId"),
        QStringLiteral("password"),     QStringLiteral("pwd"),         QStringLiteral("email"),
        QStringLiteral("check_str"),    QStringLiteral("access_key"),  QStringLiteral("secret_key"),
        QStringLiteral("publish_url"),  QStringLiteral("publishurl"),  QStringLiteral("data"),
    };
    return secrets.contains(key);
}

QString secretForLog(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("<empty>") : QStringLiteral("<%1 chars>").arg(value.size());
}

QString redactBodyForLog(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return QStringLiteral("<%1 bytes, not JSON>").arg(body.size());
    const QJsonValue root = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    const QJsonValue clean = redact(root, QString());
    // redact keeps the kind of the root, so what is not an object here is an array.
    const QJsonDocument out = clean.isObject() ? QJsonDocument(clean.toObject()) : QJsonDocument(clean.toArray());
    return QString::fromUtf8(out.toJson(QJsonDocument::Compact));
}

QString urlForLog(const QUrl& url)
{
    // The fragment has to go too, because the names are appended at the end of this text.
    QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    const QUrlQuery query(url);
    QStringList keys;
    for (const auto& item : query.queryItems())
        keys.append(item.first);
    if (!keys.isEmpty())
        text += QLatin1Char('?') + keys.join(QLatin1Char('&'));
    return text;
}
