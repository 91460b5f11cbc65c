// The screen-sharing page. The thumbnails are the part that touches the display: every opening of
// the share picker photographs each screen and window once, on the GUI thread, into a private
// temporary folder that the picker removes again when it closes.
#include "CScreenPage.h"

#include "LogLine.h"
#include "PngWriter.h"
#include "ShareCapture.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace vexo::ovk;

namespace {

constexpr int kTypeScreen = 1;
constexpr int kTypeWindow = 2;
constexpr unsigned char kPlaceholderGrey = 0x78;

// Program-wide, touched on the GUI thread only: the rectangles of the screens photographed by the
// last collection (the first rectangle of an id stays), and the folder of the current pictures.
std::map<std::string, QRect>& desktopRects()
{
    static std::map<std::string, QRect> rects;
    return rects;
}

std::unique_ptr<QTemporaryDir>& thumbnailDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// A fresh owner-only folder for one collection; the previous one goes with its pictures.
QString makeThumbnailFolder()
{
    auto& dir = thumbnailDir();
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvane-share-XXXXXX");
    if (!dir->isValid()) {
        LOG_LINE_FN << "thumbnail folder failed:" << dir->errorString();
        dir.reset();
        return QString();
    }
    return dir->path() + "/";
}

// The decimal native handle of an entry; false for an empty or malformed text.
bool parseHandle(const std::string& text, unsigned long long* handle)
{
    bool ok = false;
    *handle = QString::fromStdString(text).toULongLong(&ok, 10);
    return ok;
}

// A picture raised to 24 bits (grey pictures stay grey), resampled to the thumbnail's size
// regardless of its proportions, written as PNG. Returns whether the file was written.
bool saveThumbnail(const QImage& picture, const QString& path)
{
    QImage image = picture;
    if (!image.isGrayscale())
        image = image.convertToFormat(QImage::Format_RGB888);
    image = image.scaled(CScreenPage::kThumbWidth, CScreenPage::kThumbHeight, Qt::IgnoreAspectRatio,
                         Qt::FastTransformation);
    return image.save(path, "PNG");
}

// The grey picture of a window that cannot be photographed.
bool writePlaceholder(const QString& path)
{
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!file) {
        LOG_LINE_FN << " carete failed " << path;
        return false;
    }
    const std::vector<unsigned char> pixels(size_t(CScreenPage::kThumbWidth) * CScreenPage::kPlaceholderHeight * 3,
                                            kPlaceholderGrey);
    writePng(file, CScreenPage::kThumbWidth, CScreenPage::kPlaceholderHeight, pixels.data(), 0);
    std::fclose(file);
    return true;
}

// The program icon of the window, written at its own size. 0, or kCaptureFailed when the window
// is gone or the file cannot be written.
int saveAppIcon(unsigned long long window, const QString& path)
{
    const QImage icon = sharecapture::windowIcon(window);
    if (icon.isNull())
        return CScreenPage::kCaptureFailed;
    return icon.save(path, "PNG") ? 0 : CScreenPage::kCaptureFailed;
}

}  // namespace

CScreenPage::CScreenPage(QWidget* parent, IMScreen* module)
    : CDetailMod(parent, module)
{
}

CScreenPage::~CScreenPage() = default;

void CScreenPage::onRoomLeft() {}

int CScreenPage::GetAllItems(QMap<QString, ScreenWindow>* out)
{
    LOG_LINE << "GetAllItems b";
    if (!module || !out)
        return kErrInvalidStatus;
    std::vector<ScreenWindow> items;
    const Result listed = module->getScreenWindows(items);
    LOG_LINE << "GetAllItems ,size=" << items.size();
    if (listed != 0)
        return listed;

    const QString folder = makeThumbnailFolder();
    if (folder.isEmpty())
        return kCaptureFailed;  // pictures written anywhere else could outlive the picker
    desktopRects().clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const ScreenWindow& item = items[i];
        const QString base = folder + QString::number(i);
        CaptuterImages(item, base + ".png");
        if (item.type != kTypeWindow) {
            out->insert(base + ".png", item);
            continue;
        }
        unsigned long long window = 0;
        if (!parseHandle(item.handle, &window)) {
            LOG_LINE << "get hander failed ," << item.id.c_str();
            continue;
        }
        if (saveAppIcon(window, base + "_icon.png") != 0)
            continue;
        if (mergeImage(base + "_icon.png", base + ".png", base + "_kkg.png") == 0)
            out->insert(base + "_kkg.png", item);
    }
    LOG_LINE << "GetAllItems e";
    return 0;
}

int CScreenPage::CaptuterImages(ScreenWindow item, QString path)
{
    LOG_LINE << "CaptuterImages b";
    if (item.id.empty())
        return kCaptureFailed;
    if (item.type == kTypeScreen)
        return CaptureDesktop(item, path);
    if (item.type == kTypeWindow)
        return CaptureWindow(item, path);
    return kCaptureFailed;
}

int CScreenPage::CaptureWindow(ScreenWindow item, QString path)
{
    unsigned long long window = 0;
    if (!parseHandle(item.handle, &window))
        return kCaptureFailed;
    QRect rect;
    bool viewable = false;
    if (!sharecapture::windowRect(window, &rect, &viewable))
        return kCaptureFailed;
    // A window pushed wholly left of the desktop (where minimised windows are parked) or without
    // a size has nothing to show.
    const bool offDesktop = rect.right() < 0 && rect.left() < 0;
    const QImage picture = viewable && !offDesktop && !rect.isEmpty() ? sharecapture::grabWindow(window) : QImage();
    if (picture.isNull()) {
        writePlaceholder(path);
        return kCaptureFailed;
    }
    if (!saveThumbnail(picture, path))
        LOG_LINE << "app ret=" << false << ",filename" << path;
    return 0;
}

int CScreenPage::CaptureDesktop(ScreenWindow item, QString path)
{
    unsigned long long number = 0;
    if (!parseHandle(item.handle, &number))
        return kCaptureFailed;
    std::vector<sharecapture::MonitorInfo> monitors;
    sharecapture::enumMonitors(monitors);
    sharecapture::MonitorInfo chosen;
    if (!monitors.empty()) {
        chosen = monitors.back();
        for (const auto& monitor : monitors) {
            if (monitor.handle >= 0 && static_cast<unsigned long long>(monitor.handle) == number) {
                chosen = monitor;
                break;
            }
        }
    }
    QString key;
    sharecapture::getDisplayDeviceKey(chosen.index, key);
    const QRect rect = sharecapture::getDisplayRect(chosen.index, key);
    LOG_LINE << "desk id = " << chosen.handle << rect.width() << rect.height();
    desktopRects().emplace(item.id, rect);

    const QImage picture = sharecapture::grabDesktop(chosen.index, rect);
    if (picture.isNull())
        return kCaptureFailed;
    if (!saveThumbnail(picture, path))
        LOG_LINE << "destk ret=" << false << ",filename" << path;
    return 0;
}

int CScreenPage::mergeImage(QString icon, QString base, QString out)
{
    const QImage iconImage(icon, "PNG");
    const QImage baseImage(base, "PNG");
    if (iconImage.isNull() || baseImage.isNull())
        LOG_LINE_FN << "ret1=" << !iconImage.isNull() << ",ret2=" << !baseImage.isNull();
    if (iconImage.isNull() || baseImage.isNull() || iconImage.width() >= baseImage.width())
        return kCaptureFailed;
    QImage merged(baseImage.size(), QImage::Format_ARGB32);
    merged.fill(Qt::transparent);
    {
        QPainter painter(&merged);
        painter.drawImage(0, 0, baseImage);
        painter.drawImage(baseImage.width() - iconImage.width(), baseImage.height() - iconImage.height(), iconImage);
    }
    return merged.save(out, "PNG") ? 0 : kCaptureFailed;
}

bool CScreenPage::sharedScreenRect(const std::string& deviceId, QRect* rect)
{
    const auto it = desktopRects().find(deviceId);
    if (it == desktopRects().end())
        return false;
    if (rect)
        *rect = it->second;
    return true;
}

void CScreenPage::releaseThumbnails()
{
    thumbnailDir().reset();
}

QString CScreenPage::thumbnailFolder()
{
    const auto& dir = thumbnailDir();
    return dir ? dir->path() : QString();
}
