#pragma once
// Video rendering: render sinks receive I420 frames; render views draw them into a widget.

#include "ovkengine/ovk_types.h"

namespace vexo {
namespace ovk {

// One I420 picture. The planes stay valid only during renderFrame.
struct VideoFrame {
  int width = 0;
  int height = 0;
  const uint8* y = nullptr;
  const uint8* u = nullptr;
  const uint8* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
  int64 timestampMs = 0;   // engine clock
  uint32 rotation = 0;
};

// Receives the frames of the device it is attached to (IMVideo::attachRender,
// IMScreen::attachRender, RtspClient::setRender). Frames arrive on the thread that
// initialised the engine. A sink implemented by the client must be detached before it is
// deleted; the sinks of a render view are detached by the view itself.
class OVKENGINE_API IVideoRenderSink {
 public:
  virtual int32 renderFrame(const VideoFrame& frame) = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual ~IVideoRenderSink() {}
};

// Draws streams into a widget. The widget is found from its native window id
// (QWidget::find); the view puts a child surface over it that follows its size and lets
// mouse events through. A view whose window is not found draws nothing but still accepts
// frames.
class OVKENGINE_API IVideoRenderView {
 public:
  // renderer: 1 (the only kind offered); hwnd: QWidget::winId() of the widget to draw into;
  // fullScreen: keep the surface above every other child of the widget; fill: streams added
  // with a mode outside 0..2 fill the area (mode 1) instead of fitting into it (mode 0).
  // Null for a renderer other than 1.
  static IVideoRenderView* CreateVideoRenderView(int renderer, NativeWindow hwnd, bool fullScreen, bool fill);
  static void DestroyVideoRenderView(IVideoRenderView* view);

  // Adds a stream drawn into the given part of the widget (fractions 0..1) with a scaling
  // mode (see setRenderMode); returns the sink that feeds it, valid until removeRenderStream
  // or the view's end. Streams with a higher zOrder are drawn above. Null for a stream id
  // that is already used or fractions outside 0..1.
  virtual IVideoRenderSink* addRenderStream(int streamId, int zOrder, int mode, float left, float top,
                                            float right, float bottom) = 0;
  virtual int removeRenderStream(int streamId) = 0;
  virtual int startRender(int streamId) = 0;
  virtual int stopRender(int streamId) = 0;
  // Scaling mode: 0 fit (whole picture, bars), 1 fill (crop), 2 stretch.
  virtual bool setRenderMode(int streamId, int mode) = 0;
  virtual int refresh(bool repaintNow) = 0;

 protected:
  virtual ~IVideoRenderView() {}
};

}  // namespace ovk
}  // namespace vexo
