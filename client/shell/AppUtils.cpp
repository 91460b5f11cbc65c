/*
 * Resolves the program's folder, reads texts, JSON strings and pictures, and adds GBK conversion,
 * folder copying and window placement. Relative names are joined to getAppDir(), whose result
 * stays in g_appDir until setAppDir() changes it. String lookups share one cached JSON document,
 * which is replaced when another path is asked for. Neither the folder nor the cached document is
 * guarded by a lock, so calls that use them must not overlap between threads.
 */
#include "AppUtils.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTextCodec>
#include <QWidget>
#include <QWindow>

#include <json/json.h>

#include <memory>
#include <string>

namespace {

QString g_appDir;
const QString g_stringVarsPath = QStringLiteral("custom/stringVars.json");

// Holds one parsed document and the path it was read from. A document that parsed is kept until
// another path is asked for, so later changes to the file go unseen; after a failed read doc stays
// null and the next lookup tries the file again.
struct JsonCache {
    QString path;
    std::unique_ptr<Json::Value> doc;  // null until a read parsed
};
JsonCache& jsonCache()
{
    static JsonCache cache;
    return cache;
}

bool readJsonFile(const QString& path, Json::Value* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Bytes that are not valid UTF-8 become replacement characters here, before the parser sees
    // them.
    const std::string text = QString::fromUtf8(file.readAll()).toStdString();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

}  // namespace

QString getAppDir()
{
    // The application object must exist by the first call, because applicationFilePath() depends
    // on it.
    if (g_appDir.isEmpty())
        g_appDir = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + "/";
    return g_appDir;
}

void setAppDir(const QString& dir)
{
    if (dir.isEmpty()) {
        // Clearing is enough: getAppDir() takes an empty g_appDir as not worked out yet.
        g_appDir.clear();
        return;
    }
    QString d = QDir::fromNativeSeparators(QFileInfo(dir).absoluteFilePath());
    // "/tmp/a" becomes "/tmp/a/", while the root "/" already ends with the separator and stays as
    // it is.
    if (!d.endsWith('/'))
        d += '/';
    g_appDir = d;
}

QString readFileWithAbsPath(const QString& relativePath)
{
    QFile file(getAppDir() + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    // The inserted folder brings its own trailing slash: with "/opt/app/",
    // "ABSOLUTE_PATHcustom/a.png" becomes "/opt/app/custom/a.png".
    text.replace(QStringLiteral("ABSOLUTE_PATH"), getAppDir(), Qt::CaseSensitive);
    return text;
}

QString getStringVarsPath()
{
    return g_stringVarsPath;
}

QString getStringVar(const QString& key)
{
    return getJsonStringVar(getAppDir() + getStringVarsPath(), key);
}

QString getJsonStringVar(const QString& path, const QString& key)
{
    if (path.isEmpty())
        return QString();
    JsonCache& cache = jsonCache();
    if (path != cache.path) {
        cache.doc.reset();
        cache.path = path;
    }
    if (!cache.doc) {
        auto doc = std::make_unique<Json::Value>();
        if (readJsonFile(path, doc.get()))
            cache.doc = std::move(doc);
    }
    // An array or a bare value at the root is turned away here, because find() accepts only an
    // object or null.
    if (!cache.doc || !cache.doc->isObject())
        return QString();
    const QByteArray name = key.toUtf8();
    // The key is looked up as one member name of the root: the dot in "ovk3.note" does not lead
    // into a nested object.
    const Json::Value* value = cache.doc->find(name.constData(), name.constData() + name.size());
    // Only strings are texts; a number, flag, array or object in the table yields nothing
    // rather than an exception out of the JSON library.
    if (!value || !value->isString())
        return QString();
    return QString::fromUtf8(value->asCString());
}

QByteArray utf8ToAnsi(const char* utf8)
{
    if (!utf8)
        return QByteArray();
    QTextCodec* codec = QTextCodec::codecForName("GBK");
    const QString text = QString::fromUtf8(utf8);
    // codecForName() gives null when Qt has no GBK codec; the machine's own 8-bit encoding is used
    // then.
    return codec ? codec->fromUnicode(text) : text.toLocal8Bit();
}

int ansiLength(const QString& text)
{
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec ? codec->fromUnicode(text).size() : text.toLocal8Bit().size();
}

// Calls itself for each subfolder and stops at the first failure, leaving what was already copied.
// A source without entries still gives true once the target folder is there.
bool copyDirectory(const QString& source, const QString& target, bool overwrite)
{
    QDir targetDir(target);
    if (!targetDir.exists()) {
        // mkdir() makes a single level, so the target's parent folder must already exist.
        if (!targetDir.mkdir(targetDir.absolutePath()))
            return false;
    }
    QDir sourceDir(source);
    // Hidden entries are not copied, since the filter lacks QDir::Hidden.
    const QFileInfoList entries = sourceDir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                          QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const QString to = targetDir.filePath(entry.fileName());
        if (entry.isDir()) {
            if (!copyDirectory(entry.filePath(), to, overwrite))
                return false;
        } else {
            // QFile::copy() refuses an existing target, so the old file has to go first. Without
            // overwrite, one file that already exists ends the whole copy with false.
            if (overwrite && targetDir.exists(entry.fileName()))
                targetDir.remove(entry.fileName());
            if (!QFile::copy(entry.filePath(), to))
                return false;
        }
    }
    return true;
}

// Works in the coordinates of base->pos(), so widget must be placed in the same system. A base at
// x 100 and 400 wide with a widget 200 wide gives 100 + 200 / 2 = 200.
void getCenterPos(QWidget* base, QWidget* widget, int* x, int* y)
{
    if (!base || !widget || !x || !y)
        return;
    *x = base->pos().x() + (base->width() - widget->width()) / 2;
    *y = base->pos().y() + (base->height() - widget->height()) / 2;
}

QIcon imageIcon(const QString& path, const QString& onPath)
{
    const QString folder = getAppDir() + QStringLiteral("custom/images/");
    if (!QFileInfo::exists(folder + path))
        return QIcon();
    QIcon icon;
    icon.addFile(folder + path, QSize(), QIcon::Normal, QIcon::Off);
    // Without an "on" picture the icon falls back to the "off" one for the checked state.
    if (!onPath.isEmpty() && QFileInfo::exists(folder + onPath))
        icon.addFile(folder + onPath, QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

QPoint centredOnScreen(const QSize& frameSize, const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QPoint(0, 0);
    const QRect area = screen->availableGeometry();
    // A window larger than the area keeps its top-left corner inside it.
    const int x = area.x() + qMax(0, (area.width() - frameSize.width()) / 2);
    // With an area starting at y 40 and 1000 high, a window 600 high lands at 40 + 200 = 240; one
    // 1200 high would give -100, which qMax turns into 0, so it stays at 40.
    const int y = area.y() + qMax(0, (area.height() - frameSize.height()) / 2);
    return QPoint(x, y);
}

QString groupedRoomNumber(const QString& number)
{
    // A number that ends with a group ends there: a dash only comes before a group that has
    // characters.
    QString grouped = number.left(3);
    if (number.size() > 3)
        grouped += QLatin1Char('-') + number.mid(3, 4);
    // Seven characters fill the first two groups exactly, so "1234567" reads "123-4567"; the
    // eighth opens the last group, which has no length limit.
    if (number.size() > 7)
        grouped += QLatin1Char('-') + number.mid(7);
    return grouped;
}

void centreOnItsScreen(QWidget* window)
{
    if (!window)
        return;
    const QRect frame = window->frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    // The frame's size is known only once a window manager framed the window; before that the
    // plain size stands in.
    const QSize size = frame.size().isValid() && !frame.size().isEmpty() ? frame.size() : window->size();
    // For a top-level window move() places the frame's corner, so it is the frame's size that has
    // to be centred.
    const QPoint corner = centredOnScreen(size, screen);
    window->move(corner);
}

bool pointerOnFramelessWindow(const QWidget* window)
{
    return window && window->isVisible() &&
           QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(QCursor::pos());
}

void keepOverOwnerWindow(QWidget* window, const QWidget* owner)
{
    if (!window || !owner || !window->isWindow())
        return;
    QWindow* top = owner->window()->windowHandle();
    // An owner inside window itself would make the window its own transient parent.
    if (!top || owner->window() == window)
        return;
    window->winId();  // the native window that carries the owner
    if (QWindow* own = window->windowHandle())
        own->setTransientParent(top);
}
