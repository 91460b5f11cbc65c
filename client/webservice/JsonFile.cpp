/*
 * Sets one top-level string member of a JSON file and keeps the others: the file is read, the
 * value merged into its text, and the result replaces the file. A missing or blank file starts as
 * an empty object.
 */
#include "JsonFile.h"

#include <memory>

#include <QFile>
#include <QSaveFile>
#include <json/json.h>

bool jsonTextWithValue(const QByteArray& existing, const QString& name, const QString& value, std::string* text)
{
    Json::Value root(Json::objectValue);
    if (!existing.trimmed().isEmpty()) {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        Json::Value parsed;
        if (!reader->parse(existing.constData(), existing.constData() + existing.size(), &parsed, &errors))
            return false;
        if (!parsed.isObject())
            return false;
        root.swap(parsed);
    }
    // Adds the member or overwrites it; the name is one key, not a path.
    root[name.toStdString()] = value.toStdString();
    *text = root.toStyledString();
    return true;
}

void setJsonFileValue(QString path, QString name, const QString& value)
{
    if (path.isEmpty())
        return;
    QByteArray bytes;
    QFile in(path);
    if (in.exists()) {
        // Going on with no bytes would replace an unreadable file by one holding just this member.
        if (!in.open(QIODevice::ReadOnly))
            return;
        bytes = in.readAll();
        in.close();
    }
    std::string text;
    // Text that is not a JSON object stays untouched on disk.
    if (!jsonTextWithValue(bytes, name, value, &text))
        return;
    // Written aside and renamed, so a failed write can not leave half a file behind.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(text.data(), static_cast<qint64>(text.size()));
    out.commit();
}
