// A scan of JSON text that follows its grammar and keeps the keys of every open object, so that a
// repeated key is found before the text is handed to Qt.
#include "StrictJson.h"

#include <QJsonDocument>
#include <QSet>
#include <QString>

namespace meetingservice {

namespace {

// Qt's parser refuses deeper nesting; so does the scan.
const int kMaxDepth = 1024;

// Recursive descent over the bytes with one cursor, m_at, that moves only forward. A rule that
// fails leaves the cursor where it stopped, and the false travels straight up to document(), so
// nothing is ever rescanned. No values are built; only the keys of the objects still open are
// held.
class Scanner {
public:
    explicit Scanner(const QByteArray& text) : m_text(text) {}

    bool document()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        // Text left after the value fails the whole: in "01" number() takes the 0 and stops, and
        // the 1 left over is refused here.
        return m_at == m_text.size();
    }

private:
    // The end reads as a NUL, which a real NUL byte in the text also gives, so code that must tell
    // them apart asks atEnd() too.
    char peek() const { return m_at < m_text.size() ? m_text.at(m_at) : '\0'; }
    bool atEnd() const { return m_at >= m_text.size(); }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    // Moves on only when c is next; on false the cursor stays, which lets callers try one
    // character after another.
    bool take(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_at;
        return true;
    }

    bool word(const char* w)
    {
        for (; *w; ++w)
            if (!take(*w))
                return false;
        return true;
    }

    // Expects white space to be skipped already. The first byte alone picks the rule; the end of
    // the text or a stray character falls to number(), which fails for want of a digit.
    bool value(int depth)
    {
        switch (peek()) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        // The outermost container has depth 1, so 1024 nested ones pass and the 1025th fails. This
        // also bounds the recursion.
        if (depth > kMaxDepth)
            return false;
        ++m_at;  // '{'
        QSet<QString> keys;
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            QString key;
            if (peek() != '"' || !string(&key))
                return false;
            if (keys.contains(key))
                return false;
            keys.insert(key);
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
            // After a comma the loop demands another key, so {"a":1,} fails.
            skipSpace();
        }
    }

    bool array(int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++m_at;  // '['
        skipSpace();
        if (take(']'))
            return true;
        for (;;) {
            if (!value(depth))
                return false;
            skipSpace();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
            // A trailing comma fails as well: in [1,] value() meets the bracket and finds no
            // number.
            skipSpace();
        }
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A string; with decoded, its text after escapes (as UTF-16, as Qt keeps keys).
    bool string(QString* decoded)
    {
        ++m_at;  // '"'
        int runStart = m_at;
        // Plain bytes are decoded a run at a time, not singly. A run ends only at a quote or a
        // backslash, which never occur inside a multi-byte UTF-8 character, so none is split.
        const auto flushRun = [&] {
            if (decoded && m_at > runStart)
                decoded->append(QString::fromUtf8(m_text.constData() + runStart, m_at - runStart));
        };
        while (!atEnd()) {
            // Unsigned, since bytes of 0x80 and up could be negative as char and be taken for
            // control characters below.
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                flushRun();
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            // Must come before the cursor passes the backslash, or the backslash would join the
            // run.
            flushRun();
            ++m_at;
            if (atEnd())
                return false;
            const char e = peek();
            ++m_at;
            QChar out;
            switch (e) {
            case '"': out = QLatin1Char('"'); break;
            case '\\': out = QLatin1Char('\\'); break;
            case '/': out = QLatin1Char('/'); break;
            case 'b': out = QChar(0x08); break;
            case 'f': out = QChar(0x0C); break;
            case 'n': out = QLatin1Char('\n'); break;
            case 'r': out = QLatin1Char('\r'); break;
            case 't': out = QLatin1Char('\t'); break;
            case 'u': {
                ushort unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hexDigit(peek());
                    if (atEnd() || d < 0)
                        return false;
                    // Four hex digits just fill 16 bits: 0041 gives 0, 0, 4, then 4 * 16 + 1 = 65,
                    // an A. A character beyond 16 bits comes as two escapes, whose units are
                    // appended in turn and form the surrogate pair.
                    unit = ushort(unit * 16 + d);
                    ++m_at;
                }
                out = QChar(unit);
                break;
            }
            default:
                return false;
            }
            if (decoded)
                decoded->append(out);
            runStart = m_at;
        }
        return false;
    }

    bool digits()
    {
        const int start = m_at;
        while (!atEnd() && peek() >= '0' && peek() <= '9')
            ++m_at;
        return m_at > start;
    }

    bool number()
    {
        take('-');
        // A leading zero stands alone; digits() is tried only when the first digit is not 0.
        if (!take('0') && !digits())
            return false;
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        return true;
    }

    // Held by reference: the text must outlive the scanner.
    const QByteArray& m_text;
    int m_at = 0;
};

}  // namespace

bool isJsonWithoutRepeatedKeys(const QByteArray& text)
{
    return Scanner(text).document();
}

bool parseJsonObject(const QByteArray& text, QJsonObject& out)
{
    if (!isJsonWithoutRepeatedKeys(text))
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // An array or a bare value passes the scan but is refused here; out is assigned only after
    // every check.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

}  // namespace meetingservice
