// The client's own files on arbitrary bytes: the user-data file (either form) and the small JSON
// settings files. What is read is written and read back unchanged; a settings file that takes a
// member keeps it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <json/json.h>

#include "CSerializeUserData.h"
#include "JsonFile.h"
#include "fuzz_roads.h"

namespace {

void userDataRoad(const QByteArray& in, bool keepPassword)
{
    CSerializeUserData data;
    data.setKeepPassword(keepPassword);
    data.readBytes(in);
    CSerializeUserData again;
    again.readBytes(data.toBytes());
    if (again.account != data.account || again.userName != data.userName || again.roomIds != data.roomIds ||
        again.password != (keepPassword ? data.password : QString()))
        std::abort();
}

void jsonRoad(const QByteArray& in)
{
    // The member's name and value come first, each behind its length byte.
    const int nameLen = in.isEmpty() ? 0 : qMin(in.size() - 1, int(static_cast<uint8_t>(in[0]) % 32));
    const QString name = QString::fromUtf8(in.mid(1, nameLen));
    const int at = 1 + nameLen;
    const int valueLen = at < in.size() ? qMin(in.size() - at - 1, int(static_cast<uint8_t>(in[at]) % 64)) : 0;
    const QString value = QString::fromUtf8(in.mid(at + 1, valueLen));
    const QByteArray file = in.mid(at + 1 + valueLen);
    std::string text;
    if (!jsonTextWithValue(file, name, value, &text))
        return;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value back;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &back, &errors) || !back.isObject() ||
        back[name.toStdString()].asString() != value.toStdString())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzroads::runRoad(data, size, 256 * 1024, {[](const QByteArray& in) { userDataRoad(in, true); },
                                                        [](const QByteArray& in) { userDataRoad(in, false); }, jsonRoad});
}
