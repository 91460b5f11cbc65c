// Video encoders opened through the codec libraries as our encoders open them, for the test of
// scripts/lsan.supp (built only with AddressSanitizer). One mode a run; a leak report makes the
// exit code non-zero.
//   x264-closed     libx264 through libavcodec, opened and freed: nothing may be reported
//   x264-unclosed   opened and never freed (a planted fault of ours): must be reported
// The encoders run on one thread: the running threads of an encoder left open keep all it holds
// reachable, so that LeakSanitizer could not see it whatever the suppressions say.
//   x265-closed     x265 opened and closed, its parameters freed: nothing may be reported (the
//                   record x265 3.5 itself loses on every open is suppressed)
//   x265-param      x265 opened and closed, the parameters we allocated never freed: reported
//   x265-picture    the same with a picture we allocated and never freed: reported
//   x265-unclosed   x265 opened and never closed: its running threads keep all it holds
//                   reachable, and what it loses is the record every open loses (hidden)
//   widget-clean    a widget shown, painted, focused and activated on Qt's offscreen platform:
//                   nothing may be reported (what the platform itself keeps is suppressed)
//   widget-handlers the same widget losing a block in each of its paint, focus and activation
//                   handlers (a planted fault of ours, under the platform's dispatch): reported
//   x11-widget-clean, x11-widget-handlers
//                   the same on the X server DISPLAY names (Qt's xcb platform, which loads the
//                   GL driver through GLX for the first window)
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <x265.h>

#include <cstdio>
#include <cstring>

namespace {

AVCodecContext* openX264()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return nullptr;
    context->width = 320;
    context->height = 240;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

enum class X265Loss { None, Param, Picture, Encoder };

// Blocks a handler loses: the only pointer to each is dropped when the next is made.
char* volatile g_lastLost = nullptr;

__attribute__((noinline)) void loseBlock(const char* where)
{
    char* block = new char[96];
    std::snprintf(block, 96, "%s", where);
    g_lastLost = block;
    g_lastLost = nullptr;
}

class PlantedWidget : public QWidget
{
public:
    explicit PlantedWidget(bool leak) : m_leak(leak) { setFocusPolicy(Qt::StrongFocus); }
    bool painted = false;
    bool focused = false;
    bool activated = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::darkCyan);
        painted = true;
        if (m_leak)
            loseBlock("paint");
    }
    void focusInEvent(QFocusEvent* e) override
    {
        // The loss comes before the last step, so that the handler keeps a frame of its own.
        if (m_leak)
            loseBlock("focus");
        QWidget::focusInEvent(e);
        focused = true;
    }
    void changeEvent(QEvent* e) override
    {
        if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
            if (m_leak)
                loseBlock("activation");
            activated = true;
        }
        QWidget::changeEvent(e);
    }

private:
    const bool m_leak;
};

int widget(int argc, char** argv, bool leak, bool x11)
{
    qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    PlantedWidget w(leak);
    w.resize(160, 120);
    w.show();
    w.activateWindow();
    w.setFocus();
    // Paint, focus and activation arrive through the platform's own event dispatch.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        w.update();
        // An X server gives the focus only to a window it has mapped, which comes later than show().
        if (x11 && !w.activated)
            w.activateWindow();
        if (w.painted && w.focused && w.activated)
            app.quit();
    });
    poll.start(20);
    // A bound for the machine: the events come at once.
    QTimer::singleShot(20000, &app, [&app] { app.exit(3); });
    const int code = app.exec();
    // Flushed now: a leak report ends the program before the standard output would be.
    std::printf("painted %d focused %d activated %d\n", int(w.painted), int(w.focused), int(w.activated));
    std::fflush(stdout);
    return code;
}

int x265Closed(X265Loss loss)
{
    const x265_api* api = x265_api_get(8);
    if (!api)
        return 2;
    x265_param* param = api->param_alloc();
    api->param_default_preset(param, "ultrafast", "zerolatency");
    param->sourceWidth = 320;
    param->sourceHeight = 240;
    param->fpsNum = 25;
    param->fpsDenom = 1;
    x265_encoder* encoder = api->encoder_open(param);
    if (!encoder) {
        api->param_free(param);
        return 2;
    }
    std::printf("x265 opened\n");
    x265_picture* picture = api->picture_alloc();
    api->picture_init(param, picture);
    if (loss != X265Loss::Encoder)
        api->encoder_close(encoder);
    if (loss != X265Loss::Param)
        api->param_free(param);
    if (loss != X265Loss::Picture)
        api->picture_free(picture);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "x264-closed") == 0 || std::strcmp(mode, "x264-unclosed") == 0) {
        AVCodecContext* context = openX264();
        if (!context)
            return 2;
        std::printf("x264 opened\n");
        if (std::strcmp(mode, "x264-closed") == 0)
            avcodec_free_context(&context);
        return 0;
    }
    if (std::strcmp(mode, "x265-closed") == 0)
        return x265Closed(X265Loss::None);
    if (std::strcmp(mode, "x265-param") == 0)
        return x265Closed(X265Loss::Param);
    if (std::strcmp(mode, "x265-picture") == 0)
        return x265Closed(X265Loss::Picture);
    if (std::strcmp(mode, "x265-unclosed") == 0)
        return x265Closed(X265Loss::Encoder);
    if (std::strcmp(mode, "widget-clean") == 0 || std::strcmp(mode, "widget-handlers") == 0)
        return widget(argc, argv, std::strcmp(mode, "widget-handlers") == 0, false);
    if (std::strcmp(mode, "x11-widget-clean") == 0 || std::strcmp(mode, "x11-widget-handlers") == 0)
        return widget(argc, argv, std::strcmp(mode, "x11-widget-handlers") == 0, true);
    std::fprintf(stderr, "unknown mode '%s'\n", mode);
    return 2;
}
