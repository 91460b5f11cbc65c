#pragma once
// What of a web-service exchange may reach the log: tokens, session ids, passwords, keys,
// encrypted credentials and publish addresses are replaced by their length.
#include <QByteArray>
#include <QString>
#include <QUrl>

// An answer body with every secret value replaced by "<n chars>"; a body that is not JSON is
// given only by its size.
QString redactBodyForLog(const QByteArray& body);
// The address without its query values: "scheme://host:port/path?key1&key2".
QString urlForLog(const QUrl& url);
// True for the names whose values are secrets.
bool isSecretKey(const QString& key);
// A secret in a log line: whether it is present and how long it is.
QString secretForLog(const QString& value);
