#pragma once
// Pictures and text turned into I420 pictures for the mixer's on-screen items, and the
// blenders that put them over a view. Pictures are the kit's I420 buffers.
#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "brisel_export.h"
#include "rtc/video/video_frame_buffer.h"

// A rendered on-screen picture. Pixels equal to the key colour are see-through when the
// picture is blended without an alpha plane.
struct BRISEL_API OsdFrame {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer;
  bool hasKey = false;
  uint8_t keyY = 0;
  uint8_t keyU = 0;
  uint8_t keyV = 0;
};

// ---- files

// The whole file in a new buffer (free it with free()). 0; 1008 when the file cannot be
// opened; 1007 without memory; 1001 when the file could not be read whole.
BRISEL_API int reada4file(const std::string& path, uint8_t** buffer, uint32_t* length);
BRISEL_API int write2file_i(const std::string& path, const uint8_t* data, uint32_t length);
// Debug dump into "mcu/yuv/<ms clock>.<extension>".
BRISEL_API int write2file(const uint8_t* data, uint32_t length, const std::string& extension);
// A 24-bit uncompressed BMP of at most 1280 x 720 into a new picture. 0 (also for a file of
// no more than a header, which gives no picture); 1008 empty path; 1004 other bit depths or
// compressed data; 1015 bad size or a file shorter than its pixel rows.
BRISEL_API int file_bmp2yuv(const std::string& path, rtc::scoped_refptr<webrtc::I420Buffer>* frame);
// Pictures by extension; only ".bmp" is read (1004 for the rest).
BRISEL_API int file_read2yuv(const std::string& path, rtc::scoped_refptr<webrtc::I420Buffer>* frame);
// A raw I420 file of width x height; 1008 for a bad size or a file shorter than one picture.
BRISEL_API int file_readyuv(const std::string& path, int width, int height,
                            rtc::scoped_refptr<webrtc::I420Buffer>* frame);
BRISEL_API int file_writeyuv(const std::string& path, const webrtc::I420Buffer* frame);

// ---- colours (0xRRGGBBAA; the lowest byte is not used)

// Full-range BT.601.
BRISEL_API void rgb2yuv(uint32_t rgba, uint8_t& y, uint8_t& u, uint8_t& v);
// Studio-range BT.601.
BRISEL_API void rgb2yuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v);
BRISEL_API bool frameSetColor(webrtc::I420Buffer* frame, uint32_t rgba);
// Colour bars, YUY2: each row holds ceil(width / 2) pairs of four bytes.
BRISEL_API void GenerateYUY2Data(uint8_t* buffer, int width, int height);

// ---- text

BRISEL_API bool initFreetype(FT_Library* library, FT_Face* face, const std::string& fontPath);
BRISEL_API void closeFreetype(FT_Library library, FT_Face face);
// The coverage of the text (one byte per pixel). With *buffer set, it is *width x *height;
// without, it is made from the text with *width as the maximum width (0: none). On success
// *buffer, *width and *height describe the result (free() it).
BRISEL_API bool createTextBuffer(FT_Face face, const std::string& text, uint8_t** buffer,
                                 int fontSize, int* width, int* height);
// The text drawn over the key colour; with alpha, *alpha is replaced by a new coverage plane
// of the picture's size (free() it). rgb: three bytes R, G, B (null: 255, 0, 255).
BRISEL_API bool generateOSDFrame(const std::string& text, int fontSize, OsdFrame* frame,
                                 uint8_t** alpha, FT_Library library, FT_Face face, int maxWidth,
                                 int unused1, int unused2, const uint8_t* rgb);
BRISEL_API bool generateOSDFrame(const std::string& text, int fontSize, OsdFrame* frame,
                                 FT_Library library, FT_Face face, int maxWidth, int unused1,
                                 int unused2, const uint8_t* rgb);
BRISEL_API bool mixOSDFrame(webrtc::I420Buffer* frame, const OsdFrame* osd, int x, int y);
BRISEL_API bool mixOSDFrame(webrtc::I420Buffer* frame, const OsdFrame* osd, const uint8_t* alpha,
                            int x, int y);
// The coverage mask in the colour (Y, U, V).
BRISEL_API bool mixOSDFrame(webrtc::I420Buffer* frame, int x, int y, const uint8_t* mask,
                            const uint8_t yuv[3], int maskWidth, int maskHeight);
BRISEL_API int osdfontByResolution(int height);

namespace vexo {
// Paints the picture video black (Y 16, U and V 128).
void paintBlack(webrtc::I420Buffer* frame);
}  // namespace vexo

namespace vexo {
// The largest font pixel size the text helpers render; larger requests are clamped.
constexpr int kMaxOsdFontSize = 256;
// HSL lightness (0-100) of R, G, B, and the see-through key of a text colour: 5 lighter, or
// 5 darker when it cannot get lighter.
int osdLightness(const uint8_t rgb[3]);
void osdKeyColor(const uint8_t rgb[3], uint8_t key[3]);
}  // namespace vexo
