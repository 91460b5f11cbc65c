#pragma once
#include <QByteArray>
#include <QString>

#include <string>

// Sets one string member of the root object of a small JSON file of the client's own and writes
// the file back; the other members stay. A missing or empty file starts as an empty object. A
// file that holds something other than a JSON object is left untouched, so nothing stored is
// lost. Fails silently: the file is a cache.
void setJsonFileValue(QString path, QString name, const QString& value);

// The file's text with the member set: the existing text (empty when there is no file) parsed,
// the member set, written out again. False when the text is something other than a JSON object,
// which is then left as it is.
bool jsonTextWithValue(const QByteArray& existing, const QString& name, const QString& value, std::string* text);
