#pragma once
// Raw I420 picture memory shared between the video stages. The three planes of an I420Buffer
// are allocated in one block, Y first, then U, then V, each chroma plane with stride
// (stride_y + 1) / 2, so that a buffer can be handed out as one contiguous plane buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc_base/ref_count.h"
#include "rtc_base/scoped_ref_ptr.h"
#include "rtc/video/video_rotation.h"

namespace webrtc {

class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;
  // Opaque handle of a picture that lives outside memory (a texture); null for memory buffers.
  virtual void* native_handle() const = 0;
  // A memory copy of a native picture; null when the picture cannot be read back.
  virtual rtc::scoped_refptr<VideoFrameBuffer> NativeToI420Buffer() = 0;

 protected:
  ~VideoFrameBuffer() override {}
};

class I420Buffer : public VideoFrameBuffer {
 public:
  // Null when the size is not positive or the memory cannot be had.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height, int stride_y);
  // A copy with this buffer's own layout; null when the source is a native picture.
  static rtc::scoped_refptr<I420Buffer> Copy(const VideoFrameBuffer& source);
  // Copies the planes of a contiguous I420 buffer (Y stride given, chroma stride half of it,
  // rounded up); null when size is too small for that layout.
  static rtc::scoped_refptr<I420Buffer> CopyFromPlanes(const uint8_t* data, size_t size,
                                                       int width, int height, int stride_y);
  // The picture turned clockwise by the rotation.
  static rtc::scoped_refptr<I420Buffer> Rotate(const VideoFrameBuffer& source,
                                               VideoRotation rotation);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override { return data_.get() + stride_y_ * height_; }
  const uint8_t* DataV() const override {
    return DataU() + static_cast<size_t>(stride_uv_) * ((height_ + 1) / 2);
  }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_uv_; }
  int StrideV() const override { return stride_uv_; }
  void* native_handle() const override { return nullptr; }
  rtc::scoped_refptr<VideoFrameBuffer> NativeToI420Buffer() override;

  uint8_t* MutableDataY() { return const_cast<uint8_t*>(DataY()); }
  uint8_t* MutableDataU() { return const_cast<uint8_t*>(DataU()); }
  uint8_t* MutableDataV() { return const_cast<uint8_t*>(DataV()); }
  // Bytes of the whole block (all three planes).
  size_t size() const { return size_; }

  void SetToBlack();
  // Fills this buffer from a contiguous plane buffer of its size (Y stride given, chroma stride
  // half of it, rounded up); false when the buffer is too small for that layout.
  bool CopyFromPlaneBuffer(const uint8_t* data, size_t size, int stride_y);
  // Scales the whole source into this buffer's size; false for a native source.
  bool ScaleFrom(const VideoFrameBuffer& source);
  // Scales the source's centre, cropped to this buffer's aspect ratio, into this buffer.
  bool CropAndScaleFrom(const VideoFrameBuffer& source);

  // Process-wide picture counts: how many are alive now and how many were ever made. A
  // converter logs both at teardown, where a live count that keeps growing shows a leak.
  static int64_t liveCount();
  static int64_t createdCount();

  // Use Create(); public only for the reference-counting wrapper.
  I420Buffer(int width, int height, int stride_y);
  ~I420Buffer() override;

 private:
  friend class I420BufferPool;
  bool allocated() const { return data_ != nullptr; }
  int width_;
  int height_;
  int stride_y_;
  int stride_uv_;
  size_t size_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

// Reuses the memory of pictures nobody holds any more, so that a codec producing a picture per
// frame does not allocate (and fault in) a new block each time. Used from one thread; the
// pictures it hands out may travel to others.
class I420BufferPool {
 public:
  explicit I420BufferPool(size_t max_buffers = 8) : max_buffers_(max_buffers) {}
  // A buffer of the size whose contents are undefined; null for a bad size. When every pooled
  // buffer is still in use and the pool is full, a buffer outside the pool.
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height);
  void Release() { buffers_.clear(); }
  size_t size() const { return buffers_.size(); }

 private:
  const size_t max_buffers_;
  std::vector<rtc::scoped_refptr<rtc::RefCountedObject<I420Buffer>>> buffers_;
};

}  // namespace webrtc
