#pragma once
// JSON from outside (a data set, the sealed body of a certificate request) is read through here:
// Qt 5's parser leaks the array or object that a repeated key replaces ({"a":[1],"a":1}), so any
// peer could make the service leak with every request. The text is checked first, and one with a
// repeated key, or one that is not JSON, never reaches Qt's parser.
#include <QByteArray>
#include <QJsonObject>

namespace meetingservice {

// True when text is one JSON value (with white space around it) in which no object names a key
// twice, keys compared as Qt compares them (after escapes are decoded); false for a repeated key,
// for text that is not JSON, and for nesting deeper than Qt's parser takes.
bool isJsonWithoutRepeatedKeys(const QByteArray& text);

// The object text holds; false, with out left as it was, when text is not a JSON object or
// repeats a key.
bool parseJsonObject(const QByteArray& text, QJsonObject& out);

}  // namespace meetingservice
