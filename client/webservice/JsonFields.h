#pragma once
// Typed reading of the members of a web-service answer. Every read checks the member's type, so
// an answer of the wrong shape becomes a parse failure with an error text instead of an exception
// out of the JSON library.
#include <cstddef>
#include <variant>

#include <QString>
#include <QStringList>
#include <json/json.h>

namespace jsonfields {

// The ret of an answer to an accepted request; any other value is the service's refusal code.
constexpr int kRetAccepted = 0;

enum class Mode {
    Required,   // must be present and not null
    Optional,   // skipped when absent or null
    Unchecked,  // absent reads as null: empty text, 0, false
};

enum class Read { Ok, Absent, Failed };

// Parses a body into its root object. False for text that is not JSON and for a root that is not
// an object (an answer is always an object).
bool parseObject(const QString& body, Json::Value& root);

class Reader {
public:
    Reader(const Json::Value& object, QString* error) : m_object(object), m_error(error) {}

    Read text(const char* key, Mode mode, QString& out);
    Read integer(const char* key, Mode mode, int& out);
    Read boolean(const char* key, Mode mode, bool& out);
    Read decimal(const char* key, Mode mode, QString& out);
    Read time(const char* key, Mode mode, qint64& out);
    Read textList(const char* key, Mode mode, QStringList& out);
    // The member as an object (or array when wantArray); Absent when it is missing or null.
    Read child(const char* key, Mode mode, Json::Value& out, bool wantArray = false);
    // The member as an object (or array) that must be there; when it is missing or null the
    // error text is absentText (left as it was when absentText is empty) and the read fails.
    Read requiredChild(const char* key, Json::Value& out, const QString& absentText, bool wantArray = false);

private:
    // Finds the member; Absent when missing or null (and for Required sets the error), Failed
    // when this object is not an object at all.
    Read locate(const char* key, Mode mode, Json::Value& out);
    Read wrongType(const char* key);
    template <typename T, typename Convert>
    Read readAs(const char* key, Mode mode, T& out, Convert convert);

    const Json::Value& m_object;
    QString* m_error;
};

// How a field's value is read into its member. Text and Decimal both fill a QString: Decimal takes a
// whole number (ids outgrow 32 bits) and keeps it as its digits.
enum class Type { Text, Integer, Boolean, Decimal, Time, TextList };

// One row of an answer record's field table: the member's key, its type, how it may be missing
// (its default: Required fails, Optional and Unchecked keep or clear the member) and the record
// member it fills. The member's C++ type must be the one Type names (QString for Text and
// Decimal, int, bool, qint64 for Time, QStringList).
template <typename Rec>
struct Field {
    using Target = std::variant<QString Rec::*, int Rec::*, bool Rec::*, qint64 Rec::*, QStringList Rec::*>;
    const char* key;
    Type type;
    Mode mode;
    Target target;
};

// Reads one field of the table into rec.
template <typename Rec>
Read readField(Reader& r, const Field<Rec>& f, Rec& rec)
{
    switch (f.type) {
    case Type::Text:
        return r.text(f.key, f.mode, rec.*std::get<QString Rec::*>(f.target));
    case Type::Decimal:
        return r.decimal(f.key, f.mode, rec.*std::get<QString Rec::*>(f.target));
    case Type::Integer:
        return r.integer(f.key, f.mode, rec.*std::get<int Rec::*>(f.target));
    case Type::Boolean:
        return r.boolean(f.key, f.mode, rec.*std::get<bool Rec::*>(f.target));
    case Type::Time:
        return r.time(f.key, f.mode, rec.*std::get<qint64 Rec::*>(f.target));
    case Type::TextList:
        return r.textList(f.key, f.mode, rec.*std::get<QStringList Rec::*>(f.target));
    }
    return Read::Failed;
}

// Reads the fields in table order and stops at the first that fails: false, with the error text
// naming that field; the fields before it stay filled.
template <typename Rec, std::size_t N>
bool readFields(Reader& r, const Field<Rec> (&fields)[N], Rec& rec)
{
    for (const Field<Rec>& f : fields) {
        if (readField(r, f, rec) == Read::Failed)
            return false;
    }
    return true;
}

// The error texts of the parsers.
QString missingKeyText(const QString& key);
QString wrongTypeText(const QString& key);
void setError(QString* error, const QString& text);

// Conversions of a single value; false when the type does not allow it.
bool toInt(const Json::Value& v, int& out);
bool toBool(const Json::Value& v, bool& out);
bool toText(const Json::Value& v, QString& out);

}  // namespace jsonfields

// Ends a parser with false as soon as one read fails.
#define READ_OR_FAIL(expr)                                  \
    do {                                                    \
        if ((expr) == jsonfields::Read::Failed)             \
            return false;                                   \
    } while (0)
