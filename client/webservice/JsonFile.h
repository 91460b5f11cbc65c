#pragma once
#include <QString>

// Sets one string member of the root object of a small JSON file of the client's own and writes
// the file back; the other members stay. A missing or empty file starts as an empty object. A
// file that holds something other than a JSON object is left untouched, so nothing stored is
// lost. Fails silently: the file is a cache.
void setJsonFileValue(QString path, QString name, const QString& value);
