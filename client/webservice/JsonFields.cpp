/*
 * Turns JSON text into a root object and reads its members with type checks. The typed reads of
 * Reader first go through locate, which settles missing and null members by Mode, and then convert
 * the value. A result is written to the caller's variable only after its conversion succeeded, so
 * a failed or absent read leaves the old value, while the error text goes to the string given to
 * the Reader.
 */
#include "JsonFields.h"

#include <cstring>
#include <limits>
#include <memory>

namespace jsonfields {

bool parseObject(const QString& body, Json::Value& root)
{
    const QByteArray utf8 = body.toUtf8();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value value;
    if (!reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &value, &errors))
        return false;
    if (!value.isObject())
        return false;
    // Swapped in only after both checks, so a body such as [1,2] returns false and leaves root as
    // it was.
    root.swap(value);
    return true;
}

QString missingKeyText(const QString& key)
{
    return QStringLiteral("协议版本不匹配，缺少关键字%1!").arg(key);
}

QString wrongTypeText(const QString& key)
{
    return QStringLiteral("协议版本不匹配，关键字%1类型错误!").arg(key);
}

// Callers that want no error text may pass null.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool toInt(const Json::Value& v, int& out)
{
    if (v.isNull()) {
        out = 0;
        return true;
    }
    if (v.isBool()) {
        out = v.asBool() ? 1 : 0;
        return true;
    }
    // The range check comes first because asInt throws on a number that does not fit: 3000000000
    // is refused, 3.7 becomes 3, and the string "5" is refused as not numeric.
    if (v.isNumeric() && v.isConvertibleTo(Json::intValue)) {
        out = v.asInt();
        return true;
    }
    return false;
}

bool toBool(const Json::Value& v, bool& out)
{
    if (v.isNull()) {
        out = false;
        return true;
    }
    if (v.isBool() || v.isNumeric()) {
        out = v.asBool();
        return true;
    }
    return false;
}

bool toText(const Json::Value& v, QString& out)
{
    if (v.isNull()) {
        out.clear();
        return true;
    }
    if (!v.isString())
        return false;
    out = QString::fromStdString(v.asString());
    return true;
}

Read Reader::wrongType(const char* key)
{
    setError(m_error, wrongTypeText(QString::fromUtf8(key)));
    return Read::Failed;
}

Read Reader::locate(const char* key, Mode mode, Json::Value& out)
{
    // A null object passes and acts as an empty one, so a Reader over an unset child finds its
    // members missing instead of failing on type.
    if (!m_object.isObject() && !m_object.isNull())
        return wrongType(key);
    const Json::Value* found = m_object.isObject() ? m_object.find(key, key + strlen(key)) : nullptr;
    if (!found || found->isNull()) {
        if (mode == Mode::Required) {
            setError(m_error, missingKeyText(QString::fromUtf8(key)));
            return Read::Failed;
        }
        // For a missing "ret", Unchecked returns Ok with a null value, which toInt turns into 0;
        // Optional returns Absent, so the caller's variable keeps its default.
        out = Json::Value();
        return mode == Mode::Unchecked ? Read::Ok : Read::Absent;
    }
    out = *found;
    return Read::Ok;
}

template <typename T, typename Convert>
Read Reader::readAs(const char* key, Mode mode, T& out, Convert convert)
{
    Json::Value v;
    const Read r = locate(key, mode, v);
    if (r != Read::Ok)
        return r;
    T value{};
    if (!convert(v, value))
        return wrongType(key);
    out = value;
    return Read::Ok;
}

Read Reader::text(const char* key, Mode mode, QString& out)
{
    return readAs(key, mode, out, toText);
}

Read Reader::integer(const char* key, Mode mode, int& out)
{
    return readAs(key, mode, out, toInt);
}

Read Reader::boolean(const char* key, Mode mode, bool& out)
{
    return readAs(key, mode, out, toBool);
}

// Writes a whole number as its digits, so 5000000000 stays "5000000000". A null read as Unchecked
// gives "0" here, not the empty text that text() gives.
Read Reader::decimal(const char* key, Mode mode, QString& out)
{
    Json::Value v;
    const Read r = locate(key, mode, v);
    if (r != Read::Ok)
        return r;
    // Ids can outgrow 32 bits; keep the full integer.
    if (v.isNull()) {
        out = QStringLiteral("0");
        return Read::Ok;
    }
    if (v.isBool()) {
        out = v.asBool() ? QStringLiteral("1") : QStringLiteral("0");
        return Read::Ok;
    }
    if (!v.isNumeric())
        return wrongType(key);
    if (v.isInt64()) {
        out = QString::number(static_cast<qint64>(v.asInt64()));
    } else if (v.isUInt64()) {
        out = QString::number(static_cast<quint64>(v.asUInt64()));
    } else {
        // Only fractions and numbers beyond 64 bits get here. The bounds lie just inside the
        // qint64 range, because casting a larger double is undefined; the negated test also
        // refuses NaN. 12.7 becomes "12".
        const double d = v.asDouble();
        if (!(d > -9.2e18 && d < 9.2e18))
            return wrongType(key);
        out = QString::number(static_cast<qint64>(d));
    }
    return Read::Ok;
}

Read Reader::time(const char* key, Mode mode, qint64& out)
{
    Json::Value v;
    const Read r = locate(key, mode, v);
    if (r != Read::Ok)
        return r;
    if (v.isNull()) {
        out = 0;
        return Read::Ok;
    }
    if (v.isBool()) {
        out = v.asBool() ? 1 : 0;
        return Read::Ok;
    }
    if (!v.isNumeric() || v.asDouble() < 0 || v.asDouble() > double(std::numeric_limits<qint64>::max()))
        return wrongType(key);
    // Whole numbers are read as integers because a double can not hold every integer above 2^53. A
    // fraction is cut off, so 12.9 gives 12.
    out = v.isIntegral() ? static_cast<qint64>(v.asUInt64()) : static_cast<qint64>(v.asDouble());
    return Read::Ok;
}

Read Reader::textList(const char* key, Mode mode, QStringList& out)
{
    Json::Value v;
    const Read r = locate(key, mode, v);
    if (r != Read::Ok)
        return r;
    if (v.isNull())
        return Read::Ok;
    if (!v.isArray())
        return wrongType(key);
    // Collected aside, so one element of a wrong type fails the read with nothing added. A null
    // element becomes an empty string.
    QStringList items;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        QString item;
        if (!toText(v[i], item))
            return wrongType(key);
        items.append(item);
    }
    // Appends to what the caller's list already holds; it does not replace it.
    out.append(items);
    return Read::Ok;
}

Read Reader::child(const char* key, Mode mode, Json::Value& out, bool wantArray)
{
    Json::Value v;
    const Read r = locate(key, mode, v);
    if (r != Read::Ok)
        return r;
    if (v.isNull()) {
        out = Json::Value();
        return Read::Ok;
    }
    if (wantArray ? !v.isArray() : !v.isObject())
        return wrongType(key);
    // A copy, independent of the parent. A Reader built on it keeps only a reference, so the
    // caller's value must outlive that Reader.
    out = v;
    return Read::Ok;
}

Read Reader::requiredChild(const char* key, Json::Value& out, const QString& absentText, bool wantArray)
{
    // Asked as Optional because Required would write the missing-key text, and the caller's
    // absentText must win. A member of the wrong type still fails with the wrong-type text.
    const Read r = child(key, Mode::Optional, out, wantArray);
    if (r != Read::Absent)
        return r;
    if (!absentText.isEmpty())
        setError(m_error, absentText);
    return Read::Failed;
}

}  // namespace jsonfields
