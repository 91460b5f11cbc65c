#pragma once
// Shared by the screen-sharing tests: a screen module that lists what the test gives it (the
// thumbnails need nothing else of the engine), entries of that list, and pixel checks on the
// written pictures.
#include "CScreenPage.h"

#include <ovkengine/ovkengine.h>

#include <QColor>
#include <QMap>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ListingScreenModule : public vexo::ovk::IMScreen
{
public:
    std::vector<vexo::ovk::ScreenWindow> items;
    vexo::ovk::Result listResult = 0;
    int listCalls = 0;

    void setListener(IListener*) override {}
    bool isSelf(const vexo::ovk::UserId&) override { return false; }
    bool isLocalScreen(const vexo::ovk::DeviceId&) override { return false; }
    vexo::ovk::UserId getOwnerId(const vexo::ovk::DeviceId&) override { return {}; }
    std::string getDeviceName(const vexo::ovk::DeviceId&) override { return {}; }
    vexo::ovk::Result publishLocalScreen(const vexo::ovk::ScreenWindow&) override { return 0; }
    vexo::ovk::Result setExcludedWindows(const std::vector<vexo::ovk::NativeWindow>&) override { return 0; }
    vexo::ovk::Result unpublishLocalScreen() override { return 0; }
    vexo::ovk::Result subscribe(const vexo::ovk::ScreenWindow&) override { return 0; }
    vexo::ovk::Result unsubscribe(const vexo::ovk::ScreenWindow&) override { return 0; }
    vexo::ovk::Result getScreenWindows(std::vector<vexo::ovk::ScreenWindow>& out) override
    {
        ++listCalls;
        if (listResult == 0)
            out = items;
        return listResult;
    }
    vexo::ovk::Result startLocalAnnotation(const vexo::ovk::DeviceId&) override { return 0; }
    vexo::ovk::Result stopAnnotation(const vexo::ovk::DeviceId&) override { return 0; }
    vexo::ovk::Result startRemoteAnnotation(const vexo::ovk::DeviceId&, vexo::ovk::IVideoRenderSink*) override { return 0; }
    vexo::ovk::Result setAnnotationToolbarPos(int, int) override { return 0; }
    bool isPcScreen(vexo::ovk::DeviceId) override { return true; }
    vexo::ovk::Result attachRender(const vexo::ovk::DeviceId&, vexo::ovk::IVideoRenderSink*) override { return 0; }
    vexo::ovk::Result detachRender(vexo::ovk::IVideoRenderSink*) override { return 0; }
    bool isRemoteControllable(const vexo::ovk::DeviceId&) override { return false; }
    void setRemoteCtrl(vexo::ovk::IRemoteCtrl*) override {}
};

inline vexo::ovk::ScreenWindow screenEntry(const std::string& id, const std::string& handle, int w = 0, int h = 0)
{
    vexo::ovk::ScreenWindow sw;
    sw.id = id;
    sw.handle = handle;
    sw.name = "Desktop " + id;
    sw.ext.screenWidth = w;
    sw.ext.screenHeight = h;
    sw.type = 1;
    return sw;
}

inline vexo::ovk::ScreenWindow windowEntry(unsigned long long window, const std::string& name)
{
    vexo::ovk::ScreenWindow sw;
    sw.id = std::to_string(window);
    sw.handle = sw.id;
    sw.name = name;
    sw.type = 2;
    return sw;
}

// What a screen page offers for this engine list; the pictures stay in the thumbnail folder until
// CScreenPage::releaseThumbnails.
inline QMap<QString, vexo::ovk::ScreenWindow> collectItems(const std::vector<vexo::ovk::ScreenWindow>& listed)
{
    ListingScreenModule module;
    module.items = listed;
    CScreenPage page(nullptr, &module);
    QMap<QString, vexo::ovk::ScreenWindow> items;
    EXPECT_EQ(page.GetAllItems(&items), 0);
    return items;
}

// The colour at the middle of a picture file; invalid when the file does not load.
inline QColor centreColour(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return QColor();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Colours compare within a small tolerance: thumbnails are resampled.
inline bool nearColour(const QColor& a, const QColor& b, int tolerance = 8)
{
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}
