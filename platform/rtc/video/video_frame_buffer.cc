/*
 * Allocates, copies, rotates and scales I420 pictures in memory, and recycles them through a pool.
 * Each buffer is one block holding the Y, U and V planes in that order, with chroma at half size
 * rounded up. The factory functions return null when a size is refused, memory runs out or the
 * source is a native handle, so callers must check the result. The pixel work is left to libyuv,
 * and reference counts decide when the pool may hand a buffer out again.
 */
#include "rtc/video/video_frame_buffer.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "rtc_base/ref_count.h"

namespace webrtc {

namespace {
// Larger pictures than this are refused rather than trusted to the allocator.
constexpr int kMaxDimension = 16384;

// Statistics shared by all buffers. Nothing else is synchronised through them, so relaxed ordering
// is enough.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_created{0};

// Accepts sides from 1 to 16384. The stride may exceed the width, for padded rows, but can't be
// smaller, or rows would overlap.
bool ValidSize(int width, int height, int stride_y) {
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
         stride_y >= width;
}
}  // namespace

// Does not report failure itself: after a bad size or a failed allocation the object exists
// without pixel memory. Code that constructs one directly must check allocated(), as Create and
// the pool do.
I420Buffer::I420Buffer(int width, int height, int stride_y)
    : width_(width), height_(height), stride_y_(stride_y), stride_uv_((stride_y + 1) / 2) {
  // Counted before the size check, because the destructor lowers the live count for every object,
  // including one without memory.
  g_live.fetch_add(1, std::memory_order_relaxed);
  g_created.fetch_add(1, std::memory_order_relaxed);
  if (!ValidSize(width, height, stride_y)) return;
  // Odd sizes round up so that the last column and row still have chroma. For 5x3 with stride 5, Y
  // takes 15 bytes and each chroma plane 3 * 2 = 6, 27 in all.
  size_ = static_cast<size_t>(stride_y_) * height_ +
          2 * static_cast<size_t>(stride_uv_) * ((height_ + 1) / 2);
  // The nothrow form turns lack of memory into a null pointer that the next line handles, instead
  // of an exception.
  data_.reset(new (std::nothrow) uint8_t[size_]);
  if (!data_) size_ = 0;
}

I420Buffer::~I420Buffer() { g_live.fetch_sub(1, std::memory_order_relaxed); }

int64_t I420Buffer::liveCount() { return g_live.load(std::memory_order_relaxed); }
int64_t I420Buffer::createdCount() { return g_created.load(std::memory_order_relaxed); }

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  return Create(width, height, width);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y) {
  if (!ValidSize(width, height, stride_y)) return nullptr;
  rtc::scoped_refptr<I420Buffer> buffer(
      new rtc::RefCountedObject<I420Buffer>(width, height, stride_y));
  // Returning null drops the only reference, which frees the empty object.
  if (!buffer->allocated()) return nullptr;
  return buffer;
}

// The copy is packed with a stride equal to the width, whatever padding the source rows have. A
// source with a native handle is refused.
rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const VideoFrameBuffer& source) {
  if (source.native_handle()) return nullptr;
  rtc::scoped_refptr<I420Buffer> copy = Create(source.width(), source.height());
  if (!copy) return nullptr;
  libyuv::I420Copy(source.DataY(), source.StrideY(), source.DataU(), source.StrideU(),
                   source.DataV(), source.StrideV(), copy->MutableDataY(), copy->StrideY(),
                   copy->MutableDataU(), copy->StrideU(), copy->MutableDataV(), copy->StrideV(),
                   source.width(), source.height());
  return copy;
}

// Here stride_y describes the input data; the new buffer itself is packed.
rtc::scoped_refptr<I420Buffer> I420Buffer::CopyFromPlanes(const uint8_t* data, size_t size,
                                                          int width, int height, int stride_y) {
  if (!data || !ValidSize(width, height, stride_y)) return nullptr;
  rtc::scoped_refptr<I420Buffer> copy = Create(width, height);
  if (!copy || !copy->CopyFromPlaneBuffer(data, size, stride_y)) return nullptr;
  return copy;
}

// Expects the three planes back to back, with the chroma stride being half of stride_y rounded up.
// Every row must be present at full stride, the last one too: 640x480 with stride 640 needs 307200
// + 2 * 76800 = 460800 bytes. Shorter input is rejected before anything is read.
bool I420Buffer::CopyFromPlaneBuffer(const uint8_t* data, size_t size, int stride_y) {
  if (!data || stride_y < width_) return false;
  const size_t stride_uv = (static_cast<size_t>(stride_y) + 1) / 2;
  const size_t y_size = static_cast<size_t>(stride_y) * height_;
  const size_t uv_size = stride_uv * ((height_ + 1) / 2);
  if (size < y_size + 2 * uv_size) return false;
  return libyuv::I420Copy(data, stride_y, data + y_size, static_cast<int>(stride_uv),
                          data + y_size + uv_size, static_cast<int>(stride_uv), MutableDataY(),
                          StrideY(), MutableDataU(), StrideU(), MutableDataV(), StrideV(), width_,
                          height_) == 0;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Rotate(const VideoFrameBuffer& source,
                                                  VideoRotation rotation) {
  if (source.native_handle()) return nullptr;
  if (rotation == kVideoRotation_0) return Copy(source);
  // A quarter turn exchanges the sides, so 1280x720 becomes 720x1280.
  const bool swap = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  const int width = swap ? source.height() : source.width();
  const int height = swap ? source.width() : source.height();
  rtc::scoped_refptr<I420Buffer> rotated = Create(width, height);
  if (!rotated) return nullptr;
  // libyuv takes the size before rotation here. The cast works only while both enums use the same
  // numbers for the same angles.
  const int ret = libyuv::I420Rotate(
      source.DataY(), source.StrideY(), source.DataU(), source.StrideU(), source.DataV(),
      source.StrideV(), rotated->MutableDataY(), rotated->StrideY(), rotated->MutableDataU(),
      rotated->StrideU(), rotated->MutableDataV(), rotated->StrideV(), source.width(),
      source.height(), static_cast<libyuv::RotationMode>(rotation));
  return ret == 0 ? rotated : nullptr;
}

// No pixels are copied: the result is this very buffer with one more reference, so writes to
// either show in both.
rtc::scoped_refptr<VideoFrameBuffer> I420Buffer::NativeToI420Buffer() { return this; }

// Black is zero luma with chroma at its neutral value, 128; zeroed chroma would show as green. The
// fill includes row padding.
void I420Buffer::SetToBlack() {
  std::memset(MutableDataY(), 0, static_cast<size_t>(stride_y_) * height_);
  const size_t uv = static_cast<size_t>(stride_uv_) * ((height_ + 1) / 2);
  std::memset(MutableDataU(), 128, uv);
  std::memset(MutableDataV(), 128, uv);
}

// Fills the whole buffer regardless of aspect ratio, so the picture is stretched when the
// proportions differ; CropAndScaleFrom keeps them.
bool I420Buffer::ScaleFrom(const VideoFrameBuffer& source) {
  if (source.native_handle()) return false;
  return libyuv::I420Scale(source.DataY(), source.StrideY(), source.DataU(), source.StrideU(),
                           source.DataV(), source.StrideV(), source.width(), source.height(),
                           MutableDataY(), StrideY(), MutableDataU(), StrideU(), MutableDataV(),
                           StrideV(), width_, height_, libyuv::kFilterBox) == 0;
}

bool I420Buffer::CropAndScaleFrom(const VideoFrameBuffer& source) {
  if (source.native_handle()) return false;
  // Largest centred window of the source with this buffer's aspect ratio; offsets kept even so
  // that the chroma planes start on a whole sample.
  int crop_width = source.width();
  int crop_height = source.height();
  // Cross-multiplying compares the two ratios without rounding. For 1920x1080 into 640x640 the
  // source is wider, so its width is cut to 1080 * 640 / 640 = 1080 and the height stays whole.
  if (static_cast<int64_t>(source.width()) * height_ > static_cast<int64_t>(source.height()) * width_) {
    crop_width = static_cast<int>(static_cast<int64_t>(source.height()) * width_ / height_);
  } else {
    crop_height = static_cast<int>(static_cast<int64_t>(source.width()) * height_ / width_);
  }
  // Integer division can reach zero with extreme shapes: 100x10 into 1x100 gives a width of 10 * 1
  // / 100 = 0.
  crop_width = std::max(1, crop_width);
  crop_height = std::max(1, crop_height);
  // Clearing the lowest bit rounds down to even: 6 spare columns give 3, then 2, and the chroma
  // offset is exactly 1.
  const int x = ((source.width() - crop_width) / 2) & ~1;
  const int y = ((source.height() - crop_height) / 2) & ~1;
  const uint8_t* y_plane = source.DataY() + y * source.StrideY() + x;
  const uint8_t* u_plane = source.DataU() + (y / 2) * source.StrideU() + x / 2;
  const uint8_t* v_plane = source.DataV() + (y / 2) * source.StrideV() + x / 2;
  return libyuv::I420Scale(y_plane, source.StrideY(), u_plane, source.StrideU(), v_plane,
                           source.StrideV(), crop_width, crop_height, MutableDataY(), StrideY(),
                           MutableDataU(), StrideU(), MutableDataV(), StrideV(), width_, height_,
                           libyuv::kFilterBox) == 0;
}

// Reuses a buffer that nobody outside the pool holds, and otherwise allocates one. A reused buffer
// still contains its previous picture, so the caller must overwrite all of it. On a size change
// the pool lets go of its buffers, but those still referenced elsewhere live on until released.
rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height) {
  if (!ValidSize(width, height, width)) return nullptr;
  // A size change makes every pooled buffer useless.
  if (!buffers_.empty() && (buffers_[0]->width() != width || buffers_[0]->height() != height))
    buffers_.clear();
  for (const auto& buffer : buffers_)
    if (buffer->HasOneRef()) return buffer;  // only the pool holds it
  // With the pool full and every buffer in use, the caller gets one that is not pooled and is
  // freed after its last reference.
  if (buffers_.size() >= max_buffers_) return I420Buffer::Create(width, height);
  rtc::scoped_refptr<rtc::RefCountedObject<I420Buffer>> buffer(
      new rtc::RefCountedObject<I420Buffer>(width, height, width));
  if (!buffer->allocated()) return nullptr;
  // The pool's own reference is what makes HasOneRef mean idle in later calls.
  buffers_.push_back(buffer);
  return buffer;
}

}  // namespace webrtc
