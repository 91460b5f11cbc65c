// Video encoders opened through the codec libraries as our encoders open them, for the test of
// scripts/lsan.supp (built only with AddressSanitizer). One mode a run; a leak report makes the
// exit code non-zero.
//   x264-closed     libx264 through libavcodec, opened and freed: nothing may be reported
//   x264-unclosed   opened and never freed (a planted fault of ours): must be reported
// The encoders run on one thread: the running threads of an encoder left open keep all it holds
// reachable, so that LeakSanitizer could not see it whatever the suppressions say.
//   x265-closed     x265 opened and closed, its parameters freed: nothing may be reported (the
//                   record x265 3.5 itself loses on every open is suppressed)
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

int x265Closed()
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
    api->encoder_close(encoder);
    api->param_free(param);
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
        return x265Closed();
    std::fprintf(stderr, "unknown mode '%s'\n", mode);
    return 2;
}
