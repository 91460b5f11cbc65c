#include "JsonFile.h"

#include <memory>

#include <QFile>
#include <QSaveFile>
#include <json/json.h>

void setJsonFileValue(QString path, QString name, const QString& value)
{
    if (path.isEmpty())
        return;
    Json::Value root(Json::objectValue);
    QFile in(path);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = in.readAll();
        in.close();
        if (!bytes.trimmed().isEmpty()) {
            Json::CharReaderBuilder builder;
            builder["allowComments"] = true;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            std::string errors;
            Json::Value parsed;
            if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &parsed, &errors))
                return;
            if (!parsed.isObject())
                return;
            root.swap(parsed);
        }
    }
    root[name.toStdString()] = value.toStdString();
    const std::string text = root.toStyledString();
    // Written aside and renamed, so a failed write can not leave half a file behind.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(text.data(), static_cast<qint64>(text.size()));
    out.commit();
}
