/*
 * Turns text, BMP files and raw planes into I420 pictures, and blends such items into a frame.
 * Both text paths let layoutText place the glyphs and putGlyph cut them: createTextBuffer yields a
 * bare coverage plane for the mask form of mixOSDFrame, generateOSDFrame a coloured picture with a
 * key colour and, on request, an alpha plane for the other forms. createTextBuffer needs a face
 * from initFreetype, while generateOSDFrame can do without one. Apart from a log counter nothing
 * is kept between calls, but each layout sets the pixel size on the face and loads glyphs into it,
 * so one face must not serve two threads at once.
 */
#include "yuv_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Both switches must stand before CImg.h is included; a display value of 0 leaves out its window
// code, so no windowing library is needed.
#define cimg_display 0
#define cimg_use_png 0
#include <CImg.h>

#include <libyuv/planar_functions.h>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "rtc_base/time_utils.h"
#include "rtc/video/webrtc_libyuv.h"

namespace {

uint8_t clampByte(double value) {
  int v = static_cast<int>(value);  // truncation toward zero
  return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}

// Built byte by byte, so the result depends neither on the alignment of p nor on the byte order of
// the host.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A text image of W x H pixels bigger than this is refused: texts come from recordings.
constexpr size_t kMaxTextPixels = 32u * 1024u * 1024u;

// Rounds up to an even size after capping, so the result stays within kMaxOsdFontSize. 17 becomes
// 18; 0 becomes 13; 1 to 4 become 5, since they round to 2 or 4.
int evenFontSize(int fontSize) {
  int s = std::min(fontSize, vexo::kMaxOsdFontSize);
  s = (s + 1) / 2 * 2;
  if (s == 0) return 13;
  if (s < 6) return 5;
  return s;
}

struct GlyphBitmap {
  const uint8_t* rows;
  int width;
  int height;
  int pitch;
  int top;
};

// Lays a text out as the coverage helpers draw it: pen from 5, a line per s pixels, a
// blank advancing like "a". draw receives each visible glyph at its column and top row.
template <typename Draw>
void layoutText(FT_Face face, const std::u16string& text, int s, int W, int H, const char* method,
                int* rightOut, int* bottomOut, Draw&& draw) {
  // A fifth of the line height is kept below the baseline for descenders. For s = 18, d is 3, the
  // glyphs are loaded at 15 pixels and the baseline lies 15 rows under the top of the line.
  const int d = static_cast<int>(s * 0.2);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, s - d)));
  int pen = 5;
  int top = 0;
  int right = 0;
  for (char16_t ch : text) {
    const bool blank = ch == u' ';
    FT_ULong code = blank ? 'a' : ch;
    // A character that fails to load is skipped without moving the pen, so it leaves no gap.
    if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) {
      KZM_LOG_FUNC(LS_ERROR, method) << "Error, glyph load failed!! symbol:" << code;
      continue;
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int gw = static_cast<int>(bm.width);
    const int gh = static_cast<int>(bm.rows);
    if (!blank && bm.buffer) {
      // bitmap_top counts upwards from the baseline: with s = 18, d = 3 and bitmap_top = 11 the
      // glyph starts 4 rows under the line's top. One that would reach past the line's bottom is
      // pushed up to end on it. A tall glyph on the first line can get a negative row, which
      // putGlyph cuts.
      int row = top + s - face->glyph->bitmap_top - d;
      if (row + gh > top + s) row = top + s - gh;
      draw(GlyphBitmap{bm.buffer, gw, gh, bm.pitch, row}, pen);
    }
    // The reported right edge includes room for one more glyph of the same width. A first glyph 8
    // wide at pen 5 moves the pen to 14 and gives right = 22.
    const int old = pen;
    pen += gw + 1;
    right = std::max(right, old + 2 * gw + 1);
    // Wraps as soon as another glyph as wide as this one would not fit, since the next width is
    // not known yet. If no whole line is left below, the rest of the text is dropped: with s = 18
    // and H = 36 there are two lines.
    if (old + 2 * gw + 2 > W) {
      if (top + 2 * s > H) break;
      pen = 5;
      top += s;
    }
  }
  *rightOut = right;
  *bottomOut = top + s;
}

// Copies one glyph's coverage into a W x H plane, cut at every edge (a glyph reaching above
// the first row must not write before the plane).
template <typename Put>
void putGlyph(const GlyphBitmap& g, int x0, int W, int H, Put&& put) {
  for (int r = 0; r < g.height; ++r) {
    const int y = g.top + r;
    if (y < 0) continue;
    if (y >= H) break;
    // Rows are stepped by pitch and not by width, because FreeType may pad them.
    const uint8_t* src = g.rows + static_cast<ptrdiff_t>(r) * g.pitch;
    for (int c = 0; c < g.width; ++c) {
      const int x = x0 + c;
      if (x < 0) continue;
      if (x >= W) break;
      put(x, y, src[c]);
    }
  }
}

// Shared by all callers of clipArea, and atomic so that frames may be mixed on several threads.
// The first call that falls outside is logged, then one in 300, which keeps a badly placed item
// from flooding the log on each frame.
std::atomic<unsigned> g_outside_calls{0};

// The part of a w x h item at (x, y) inside the frame; false when nothing of it is.
bool clipArea(const webrtc::I420Buffer* frame, int x, int y, int w, int h, const char* method,
              int* c0, int* r0, int* c1, int* r1) {
  // The results are half-open ranges in the item's own coordinates, not the frame's. An item 100
  // wide at x = -30 in a 640 wide frame gets columns 30 to 100, and the blenders add x again to
  // find the frame column.
  if (x + w <= 0 || y + h <= 0 || x > frame->width() || y > frame->height()) {
    if (g_outside_calls.fetch_add(1) % 300 == 0) {
      KZM_LOG_FUNC(LS_WARNING, method)
          << "varning: maybe invalid args of yuv mix. x:" << x << " y:" << y << " osd:" << w
          << "x" << h << " mix:" << frame->width() << "x" << frame->height();
    }
    return false;
  }
  *c0 = std::max(0, -x);
  *r0 = std::max(0, -y);
  *c1 = std::min(w, frame->width() - x);
  *r1 = std::min(h, frame->height() - y);
  // An item starting exactly at the right or bottom edge passes the first test and is turned down
  // here, without a log line.
  return *c1 > *c0 && *r1 > *r0;
}

// Takes channels from 0 to 1 and gives all three results on the same scale, hue being a fraction
// of a full turn.
void rgbToHsl(double r, double g, double b, double& h, double& s, double& l) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  // Greys have no hue and must leave here: d would be 0 below, and for black mx + mn as well.
  if (mx == mn) {
    h = s = 0;
    return;
  }
  const double d = mx - mn;
  s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // Adding 6 keeps the hue from going negative when red leads and blue exceeds green: magenta
  // gives -1 + 6 = 5, then 5/6 of a turn.
  if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h /= 6;
}

// Gives one channel from the hue shifted by a third of a turn. One wrap each way is enough, as t
// stays between -1/3 and 4/3 for a hue from 0 to 1.
double hueToRgb(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

void hslToRgb(double h, double s, double l, double& r, double& g, double& b) {
  if (s == 0) {
    r = g = b = l;
    return;
  }
  // q is the strongest and p the weakest channel value; their mean is l, so changing only l keeps
  // hue and saturation.
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  r = hueToRgb(p, q, h + 1.0 / 3);
  g = hueToRgb(p, q, h);
  b = hueToRgb(p, q, h - 1.0 / 3);
}

}  // namespace

namespace vexo {
// Lightness (0-100) of a colour, and the colour with its lightness moved by delta.
int osdLightness(const uint8_t rgb[3]) {
  double h, s, l;
  rgbToHsl(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, h, s, l);
  return static_cast<int>(std::lround(l * 100));
}

void osdKeyColor(const uint8_t rgb[3], uint8_t key[3]) {
  double h, s, l;
  rgbToHsl(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, h, s, l);
  double lp = l * 100 + 5;
  // Near white there is no room to go lighter, so the key goes darker: white (lightness 100) gets
  // 95, which is 242 in each channel, while black gets 5, which is 13.
  if (lp > 100) lp = l * 100 - 5;
  double r, g, b;
  hslToRgb(h, s, lp / 100, r, g, b);
  // Rounded before clampByte, which would otherwise cut 12.75 to 12.
  key[0] = clampByte(std::lround(r * 255));
  key[1] = clampByte(std::lround(g * 255));
  key[2] = clampByte(std::lround(b * 255));
}

// The characters of the text whose columns (ideographs 2, others 1) reach no more than 100.
std::u16string osdTextColumns(const std::u16string& text, bool* ascii) {
  std::u16string out;
  int columns = 0;
  *ascii = true;
  for (char16_t ch : text) {
    // The limit is tested before a character is added, so an ideograph that follows 99 columns is
    // still taken and the total ends at 101. The result holds at most 100 characters, which bounds
    // the picture width in generateOSDFrame.
    if (columns >= 100) break;
    const bool cjk = ch >= 0x4E00 && ch <= 0x9FA5;
    columns += cjk ? 2 : 1;
    // Only ideographs in this range clear the flag; other characters beyond ASCII leave it true.
    if (cjk) *ascii = false;
    out.push_back(ch);
  }
  return out;
}
}  // namespace vexo

int reada4file(const std::string& path, uint8_t** buffer, uint32_t* length) {
  if (!buffer || !length) return 1008;
  *buffer = nullptr;
  *length = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    KZM_LOG_FUNC(LS_INFO, "reada4file") << "file:" << path << " fail to open.";
    return 1008;
  }
  struct stat st;
  // The check runs on the open descriptor, so it describes the very file that is read. Directories
  // and devices are refused, and the size cap keeps the length within uint32_t.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7fffffff) {
    std::fclose(f);
    KZM_LOG_FUNC(LS_INFO, "reada4file") << "file:" << path << " fail to open.";
    return 1008;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // An empty file still gets a one-byte block, so success means a non-null buffer even when the
  // length is 0.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!data) {
    std::fclose(f);
    KZM_LOG_FUNC(LS_ERROR, "reada4file") << "file:" << path << " malloc file read buffer failed. len:" << size;
    return 1007;
  }
  const size_t got = std::fread(data, 1, size, f);
  std::fclose(f);
  if (got != size) {
    // A short read is a failure: the caller would otherwise take a cut file for a whole one.
    std::free(data);
    KZM_LOG_FUNC(LS_INFO, "reada4file") << "file:" << path << " fail to read file, read:" << got
                                        << ", size:" << size;
    return 1001;
  }
  *buffer = data;
  *length = static_cast<uint32_t>(size);
  return 0;
}

int write2file_i(const std::string& path, const uint8_t* data, uint32_t length) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    KZM_LOG_FUNC(LS_ERROR, "write2file_i") << "file:" << path << " open failed.";
    return 1001;
  }
  const size_t put = length ? std::fwrite(data, 1, length, f) : 0;
  // fclose comes first in the condition so that it runs even after a short write. Its result
  // counts, because buffered bytes may reach the disk only then and a full disk shows up here.
  const bool ok = std::fclose(f) == 0 && put == length;
  return ok ? 0 : 1001;
}

int write2file(const uint8_t* data, uint32_t length, const std::string& extension) {
  char name[128];
  // The path is relative to the working directory and fopen creates no folders, so mcu/yuv must
  // exist. Two dumps with one extension in the same clock tick share a name, and the later one
  // replaces the earlier.
  vexo::formatToBuffer(name, sizeof(name), "mcu/yuv/%u.%s", rtc::Time32(), extension.c_str());
  return write2file_i(name, data, length);
}

int file_bmp2yuv(const std::string& path, rtc::scoped_refptr<webrtc::I420Buffer>* frame) {
  if (path.empty() || !frame) return 1008;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int rc = reada4file(path, &data, &size);
  if (rc != 0) {
    KZM_LOG_FUNC(LS_ERROR, "file_bmp2yuv") << "file:" << path << " fail to read file.";
    return rc;
  }
  // Owns the malloc block from here on, so each return below frees it.
  std::unique_ptr<uint8_t, decltype(&std::free)> hold(data, &std::free);
  // Returns 0 but leaves *frame as it was, so callers have to check the picture as well as the
  // code. Past this point the header reads, which end at byte 34, stay inside the data.
  if (size <= 54) {
    KZM_LOG_FUNC(LS_ERROR, "file_bmp2yuv") << "file:" << path << " size less then header. size:" << size;
    return 0;
  }
  KZM_LOG_FUNC(LS_INFO, "file_bmp2yuv") << "file:" << path << " read to memo. size:" << size;
  const uint32_t offset = readLe32(data + 10);
  const uint32_t w = readLe32(data + 18);
  const uint32_t h = readLe32(data + 22);
  const uint16_t planes = readLe16(data + 26);
  const uint16_t bits = readLe16(data + 28);
  const uint32_t compression = readLe32(data + 30);
  // The height is read as unsigned, so the negative height of a top-down bitmap turns into a huge
  // number and is refused here. That is why the copy below can count on bottom-up rows.
  if (w > 1280 || h > 720 || w == 0 || h == 0) {
    KZM_LOG_FUNC(LS_ERROR, "file_bmp2yuv") << "invalid width or height. file:" << path << " wh:" << w
                                           << "x" << h << " bc:" << bits;
    return 1015;
  }
  if (data[0] != 'B' || data[1] != 'M' || bits != 24 || compression != 0 || planes != 1) {
    KZM_LOG_FUNC(LS_ERROR, "file_bmp2yuv") << "file:" << path << " not a 24-bit uncompressed bitmap. bc:"
                                           << bits << " compression:" << compression;
    return 1004;
  }
  // BMP rows are padded to four bytes: a width of 5 needs 15 bytes and takes 16. The 64-bit sum
  // cannot wrap, so a large offset in the header cannot slip past the bounds check.
  const uint64_t rowBytes = (static_cast<uint64_t>(w) * 3 + 3) / 4 * 4;
  if (offset < 54 || static_cast<uint64_t>(offset) + rowBytes * h > size) {
    KZM_LOG_FUNC(LS_ERROR, "file_bmp2yuv") << "file:" << path << " pixel data outside the file. offset:"
                                           << offset << " size:" << size;
    return 1015;
  }
  KZM_LOG_FUNC(LS_INFO, "file_bmp2yuv") << "file:" << path << " wh:" << w << "x" << h << " bc:" << bits;
  // Rows are stored bottom-up: turn them top-down into a tight RGB24 picture.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3 * h);
  for (uint32_t r = 0; r < h; ++r) {
    std::memcpy(rgb.data() + static_cast<size_t>(r) * w * 3,
                data + offset + rowBytes * (h - 1 - r), static_cast<size_t>(w) * 3);
  }
  auto out = webrtc::I420Buffer::Create(static_cast<int>(w), static_cast<int>(h));
  if (!out) return 1007;
  // The format libyuv calls RGB24 lies in memory as B, G, R, the same as BMP pixels, so no
  // channels are swapped.
  if (webrtc::ConvertToI420(webrtc::VideoType::kRGB24, rgb.data(), rgb.size(), static_cast<int>(w),
                            static_cast<int>(h), webrtc::kVideoRotation_0, out.get()) != 0) {
    return 1015;
  }
  *frame = out;
  return 0;
}

int file_read2yuv(const std::string& path, rtc::scoped_refptr<webrtc::I420Buffer>* frame) {
  if (path.empty()) return 1008;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    KZM_LOG_FUNC(LS_ERROR, "file_read2yuv") << "file:" << path << " not a file.";
    return 1008;
  }
  // The comparison is case-sensitive: a name ending in ".BMP" is refused with 1004.
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".bmp") == 0) {
    return file_bmp2yuv(path, frame);
  }
  KZM_LOG_FUNC(LS_ERROR, "file_read2yuv") << "file:" << path << " not supported. pls use: jpg,png,bmp.";
  return 1004;
}

int file_readyuv(const std::string& path, int width, int height,
                 rtc::scoped_refptr<webrtc::I420Buffer>* frame) {
  if (path.empty() || !frame) return 1008;
  // The upper bound keeps the byte count of one picture, at most 8192 x 8192 x 1.5, well within an
  // int.
  if (width < 1 || height < 1 || width > 8192 || height > 8192) return 1008;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int rc = reada4file(path, &data, &size);
  if (rc != 0) {
    KZM_LOG_FUNC(LS_ERROR, "file_readyuv") << "file:" << path << " fail to read file.";
    return rc;
  }
  std::unique_ptr<uint8_t, decltype(&std::free)> hold(data, &std::free);
  auto out = webrtc::I420Buffer::Create(width, height);
  if (!out) return 1007;
  if (!out->CopyFromPlaneBuffer(data, size, width)) {
    KZM_LOG_FUNC(LS_ERROR, "file_readyuv") << "file:" << path << " shorter than one picture of "
                                           << width << "x" << height << ". size:" << size;
    return 1008;
  }
  *frame = out;
  return 0;
}

int file_writeyuv(const std::string& path, const webrtc::I420Buffer* frame) {
  if (!frame || path.empty()) return 1008;
  // The planes are written one after another, without the stride padding.
  const int w = frame->width(), h = frame->height();
  // Chroma sizes round up so that an odd last column or row keeps its sample. A 5 x 3 picture has
  // 3 x 2 chroma planes and makes a file of 15 + 6 + 6 = 27 bytes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w) * h + 2u * cw * ch);
  for (int r = 0; r < h; ++r) out.insert(out.end(), frame->DataY() + r * frame->StrideY(), frame->DataY() + r * frame->StrideY() + w);
  for (int r = 0; r < ch; ++r) out.insert(out.end(), frame->DataU() + r * frame->StrideU(), frame->DataU() + r * frame->StrideU() + cw);
  for (int r = 0; r < ch; ++r) out.insert(out.end(), frame->DataV() + r * frame->StrideV(), frame->DataV() + r * frame->StrideV() + cw);
  return write2file_i(path, out.data(), static_cast<uint32_t>(out.size()));
}

// Red sits in the top byte. Results are cut, not rounded: 0xFF0000FF gives Y 76 (from 76.2), U 84
// (from 84.9) and V 255 (from 255.5).
void rgb2yuv(uint32_t rgba, uint8_t& y, uint8_t& u, uint8_t& v) {
  const double r = (rgba >> 24) & 0xff, g = (rgba >> 16) & 0xff, b = (rgba >> 8) & 0xff;
  y = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
  u = clampByte(0.5 * b - 0.169 * r - 0.331 * g + 128);
  v = clampByte(0.5 * r - 0.419 * g - 0.081 * b + 128);
}

// Not interchangeable with the packed-colour overload: black gives Y 16 here and Y 0 there, and
// white gives 235 here.
void rgb2yuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v) {
  y = clampByte(0.257 * r + 0.504 * g + 0.098 * b + 16);
  u = clampByte(128 - 0.148 * r - 0.291 * g + 0.439 * b);
  v = clampByte(0.439 * r - 0.368 * g - 0.071 * b + 128);
}

bool frameSetColor(webrtc::I420Buffer* frame, uint32_t rgba) {
  if (!frame) return false;
  uint8_t y, u, v;
  // Uses the full-range conversion, so black fills the luma with 0, whereas paintBlack writes 16.
  rgb2yuv(rgba, y, u, v);
  const int cw = (frame->width() + 1) / 2, ch = (frame->height() + 1) / 2;
  for (int r = 0; r < frame->height(); ++r) std::memset(frame->MutableDataY() + r * frame->StrideY(), y, frame->width());
  for (int r = 0; r < ch; ++r) {
    std::memset(frame->MutableDataU() + r * frame->StrideU(), u, cw);
    std::memset(frame->MutableDataV() + r * frame->StrideV(), v, cw);
  }
  return true;
}

void GenerateYUY2Data(uint8_t* buffer, int width, int height) {
  static const uint8_t kBars[8][4] = {
      {0x4c, 0x54, 0x4b, 0xff}, {0xb2, 0x1b, 0xb2, 0xb6}, {0x95, 0x2b, 0x94, 0x15},
      {0xa9, 0x83, 0xa9, 0x07}, {0x1d, 0xff, 0x1c, 0x6b}, {0x52, 0xe1, 0x52, 0xc5},
      {0xff, 0x80, 0xfe, 0x80}, {0x50, 0x80, 0x50, 0x80}};
  if (!buffer || width < 1 || height < 1) return;
  // The buffer must hold pairs * 4 * height bytes; an odd width is rounded up to a whole pair.
  const int pairs = (width + 1) / 2;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = buffer + static_cast<size_t>(r) * pairs * 4;
    for (int i = 0; i < pairs; ++i) {
      // Group i starts at pixel 2i, so its bar is 8 * 2i / width. At a width of 640 each bar takes
      // 40 groups, which is 80 pixels.
      const int bar = std::min(7, (16 * i) / width);
      std::memcpy(row + i * 4, kBars[bar], 4);
    }
  }
}

// On failure both outputs are null and nothing is left to release. On success the caller owns both
// and hands them to closeFreetype.
bool initFreetype(FT_Library* library, FT_Face* face, const std::string& fontPath) {
  if (!library || !face) return false;
  *library = nullptr;
  *face = nullptr;
  if (FT_Init_FreeType(library) != 0) {
    KZM_LOG_FUNC(LS_ERROR, "initFreetype") << "Error init freetype. fontname:" << fontPath;
    *library = nullptr;
    return false;
  }
  const FT_Error err = FT_New_Face(*library, fontPath.c_str(), 0, face);
  if (err != 0) {
    if (err == FT_Err_Unknown_File_Format) {
      KZM_LOG_FUNC(LS_ERROR, "initFreetype") << "Error feetype, Unsupported font. fontname:" << fontPath;
    } else {
      KZM_LOG_FUNC(LS_ERROR, "initFreetype") << "Error feetype, fterr:" << err << " fontname:" << fontPath;
    }
    // The library is already up when the face fails to open, so it has to be released here; the
    // caller gets no handle to do it with.
    FT_Done_FreeType(*library);
    *library = nullptr;
    *face = nullptr;
    return false;
  }
  KZM_LOG_FUNC(LS_INFO, "initFreetype") << "init font:" << fontPath << " fh_lev0:12";
  return true;
}

void closeFreetype(FT_Library library, FT_Face face) {
  // A null face ends the call without touching the library, which fits initFreetype: it sets both
  // or neither.
  if (!face) return;
  // The face goes first, because FT_Done_FreeType also destroys the faces of the library and the
  // handle would then be stale.
  FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
  KZM_LOG_FUNC(LS_INFO, "closeFreetype") << "close font:";
}

// A buffer passed in must come from malloc: when the result is trimmed, that block is freed and
// *buffer points to a new one, so older copies of the pointer are dead. On failure the caller
// keeps its block, though its contents may already be cleared.
bool createTextBuffer(FT_Face face, const std::string& text, uint8_t** buffer, int fontSize,
                      int* width, int* height) {
  if (text.empty() || !face || !buffer || !width || !height) return false;
  const std::u16string wide = vexo::Utf82Unicode(text);
  const int s = evenFontSize(fontSize);
  int W, H;
  uint8_t* buf = *buffer;
  if (buf) {
    W = *width;
    H = *height;
    if (W < 1 || H < 1) return false;
  } else {
    const int m = std::max(0, *width);
    const size_t chars = wide.size();
    // Checked in size_t before the cast below, so W cannot overflow an int, even with the 5
    // columns added.
    if (chars * static_cast<size_t>(s + 1) + 5 > static_cast<size_t>(INT32_MAX)) return false;
    W = static_cast<int>(chars * (s + 1));
    int lines = 1;
    if (m != 0) {
      W += 5;
      // Each character is budgeted s + 1 columns, plus 5 for the pen's start. Ten characters at s
      // = 18 need 195 columns; with a maximum of 100 that makes 1 + 195 / 100 = 2 lines, a plane
      // of 100 x 36.
      if (m < W) {
        lines = 1 + W / m;
        W = m;
      }
    }
    H = s * lines;
    if (static_cast<size_t>(W) * static_cast<size_t>(H) > kMaxTextPixels) {
      KZM_LOG_FUNC(LS_WARNING, "createTextBuffer") << "text too large: " << W << "x" << H;
      return false;
    }
    buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(W) * H));
    if (!buf) return false;
  }
  std::memset(buf, 0, static_cast<size_t>(W) * H);
  int right = 0, bottom = 0;
  layoutText(face, wide, s, W, H, "createTextBuffer", &right, &bottom,
             [&](const GlyphBitmap& g, int x) {
               putGlyph(g, x, W, H, [&](int px, int py, uint8_t c) { buf[static_cast<size_t>(py) * W + px] = c; });
             });
  const int rw = std::min(right, W), rh = std::min(bottom, H);
  // Text without a single loaded glyph ends here, since right is still 0. Only a block allocated
  // in this call is freed; a buffer the caller passed in stays theirs.
  if (rw < 1 || rh < 1) {
    if (!*buffer) std::free(buf);
    return false;
  }
  // The plane was sized by a guess, so it is trimmed to the area the layout reports and its rows
  // are packed to the new width.
  if (rw < W || rh < H) {
    uint8_t* tight = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rw) * rh));
    if (!tight) {
      if (!*buffer) std::free(buf);
      return false;
    }
    for (int r = 0; r < rh; ++r) std::memcpy(tight + static_cast<size_t>(r) * rw, buf + static_cast<size_t>(r) * W, rw);
    std::free(buf);
    buf = tight;
  }
  *buffer = buf;
  *width = rw;
  *height = rh;
  return true;
}

// Fails without touching *frame or *alpha, which are replaced only once the conversion has worked.
bool generateOSDFrame(const std::string& text, int fontSize, OsdFrame* frame, uint8_t** alpha,
                      FT_Library, FT_Face face, int maxWidth, int, int, const uint8_t* rgb) {
  if (text.empty() || !frame) return false;
  fontSize = std::max(0, std::min(fontSize, vexo::kMaxOsdFontSize));
  const uint8_t colour[3] = {rgb ? rgb[0] : uint8_t(255), rgb ? rgb[1] : uint8_t(0), rgb ? rgb[2] : uint8_t(255)};
  uint8_t key[3];
  vexo::osdKeyColor(colour, key);
  bool ascii = true;
  const std::u16string cut = vexo::osdTextColumns(vexo::Utf82Unicode(text), &ascii);
  if (cut.empty()) return false;
  const int e = (fontSize + 1) / 2 * 2;
  // The width per character is always odd, one more than e: sizes 17 and 18 both give 19. With at
  // most 100 characters of size 256 or less, the product stays far within an int.
  int W = static_cast<int>(cut.size()) * ((fontSize + 1) | 1);
  int H = e;
  if (maxWidth > 0) {
    W += 5;
    if (W > maxWidth) {
      const int lines = W / maxWidth + 1;
      W = maxWidth;
      H = lines * e;
    }
  }
  const int g = evenFontSize(fontSize);
  // Size 0 makes e zero, so the height falls back to the 13 pixels that evenFontSize picks for the
  // glyphs.
  if (H < 1) H = g;
  if (W < 1 || static_cast<size_t>(W) * H > kMaxTextPixels) return false;
  const bool withAlpha = alpha != nullptr;
  cimg_library::CImg<uint8_t> image(W, H, 1, withAlpha ? 4 : 3);
  // The whole picture starts in the key colour, so whatever the text does not cover is see-through
  // when blended without alpha.
  image.get_shared_channel(0).fill(key[0]);
  image.get_shared_channel(1).fill(key[1]);
  image.get_shared_channel(2).fill(key[2]);
  if (withAlpha) image.get_shared_channel(3).fill(0);
  // The guard spares the conversion back to UTF-8 when verbose logging is off.
  if (vexo::KzmLogMessage::Loggable(vexo::LS_VERBOSE)) {
    KZM_LOG_FUNC(LS_VERBOSE, "generateOSDFrame") << (ascii ? "ascii" : "chinese") << " osd:" << W << "x" << H
                                                 << " font size:" << g << " text utf8:" << text.size()
                                                 << " uni:" << cut.size() << " text re:" << vexo::Unicode2Utf8(cut);
  }
  if (face) {
    int right = 0, bottom = 0;
    layoutText(face, cut, g, W, H, "drawText", &right, &bottom, [&](const GlyphBitmap& glyph, int x) {
      putGlyph(glyph, x, W, H, [&](int px, int py, uint8_t c) {
        for (int ch = 0; ch < 3; ++ch) {
          uint8_t& value = image(px, py, 0, ch);
          // Coverage weighs the text colour twice and the background once, so glyph edges come out
          // darker than in a plain mix: coverage 128 of 255 over 0 gives 64, not 128. Full
          // coverage gives the exact colour and zero leaves the pixel alone.
          value = static_cast<uint8_t>(colour[ch] * c / 255.0 * c / 255.0 + value * (255 - c) / 255.0);
        }
        if (withAlpha) image(px, py, 0, 3) = c;
      });
    });
  } else {
    // Without a face the text is drawn with CImg's built-in font, which has no ideographs, hence
    // the conversion to Latin letters first.
    std::string latin;
    vexo::toPinyinInitialCaps(cut, latin);
    if (latin.size() > 100) latin.resize(100);
    if (!latin.empty()) {
      const uint8_t fg[4] = {colour[0], colour[1], colour[2], 255};
      // The text is passed as an argument to "%s" so that a percent sign in it is not read as a
      // format. The fourth value of fg fills the alpha channel and goes unused in a three-channel
      // image.
      image.draw_text(5, 0, "%s", fg, 0, 1.0f, g, latin.c_str());
    }
  }
  // Goes to the next multiple of 4 strictly above W, so 1 to 4 columns are added: both 100 and 101
  // become 104. They are filled with the key colour and have zero alpha.
  const int W4 = (W / 4) * 4 + 4;
  std::vector<uint8_t> bgr(static_cast<size_t>(W4) * 3 * H);
  for (int r = 0; r < H; ++r) {
    uint8_t* row = bgr.data() + static_cast<size_t>(r) * W4 * 3;
    for (int c = 0; c < W4; ++c) {
      if (c < W) {
        row[c * 3] = image(c, r, 0, 2);
        row[c * 3 + 1] = image(c, r, 0, 1);
        row[c * 3 + 2] = image(c, r, 0, 0);
      } else {
        row[c * 3] = key[2];
        row[c * 3 + 1] = key[1];
        row[c * 3 + 2] = key[0];
      }
    }
  }
  auto out = webrtc::I420Buffer::Create(W4, H);
  if (!out || webrtc::ConvertToI420(webrtc::VideoType::kRGB24, bgr.data(), bgr.size(), W4, H,
                                    webrtc::kVideoRotation_0, out.get()) != 0) {
    return false;
  }
  // The key goes through the same conversion as the picture, so background pixels match it.
  uint8_t keyPixels[4 * 3];
  for (int i = 0; i < 4; ++i) {
    keyPixels[i * 3] = key[2];
    keyPixels[i * 3 + 1] = key[1];
    keyPixels[i * 3 + 2] = key[0];
  }
  auto keyFrame = webrtc::I420Buffer::Create(2, 2);
  webrtc::ConvertToI420(webrtc::VideoType::kRGB24, keyPixels, sizeof(keyPixels), 2, 2,
                        webrtc::kVideoRotation_0, keyFrame.get());
  frame->buffer = out;
  frame->hasKey = true;
  frame->keyY = keyFrame->DataY()[0];
  frame->keyU = keyFrame->DataU()[0];
  frame->keyV = keyFrame->DataV()[0];
  if (withAlpha) {
    uint8_t* plane = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(W4) * H, 1));
    if (plane) {
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) plane[static_cast<size_t>(r) * W4 + c] = image(c, r, 0, 3);
    }
    // *alpha must be null or a malloc block on entry, because it is freed here. If the new plane
    // could not be allocated, *alpha ends up null and the call still succeeds; mixOSDFrame then
    // blends by the key colour.
    std::free(*alpha);
    *alpha = plane;
  }
  return true;
}

bool generateOSDFrame(const std::string& text, int fontSize, OsdFrame* frame, FT_Library library,
                      FT_Face face, int maxWidth, int unused1, int unused2, const uint8_t* rgb) {
  return generateOSDFrame(text, fontSize, frame, nullptr, library, face, maxWidth, unused1, unused2, rgb);
}

bool mixOSDFrame(webrtc::I420Buffer* frame, const OsdFrame* osd, int x, int y) {
  return mixOSDFrame(frame, osd, nullptr, x, y);
}

// The alpha plane must be packed at exactly the picture's width, as generateOSDFrame makes it. The
// result is false when nothing of the item lies inside the frame.
bool mixOSDFrame(webrtc::I420Buffer* frame, const OsdFrame* osd, const uint8_t* alpha, int x, int y) {
  if (!frame || !osd || !osd->buffer) return false;
  const webrtc::I420Buffer& o = *osd->buffer;
  int c0, r0, c1, r1;
  if (!clipArea(frame, x, y, o.width(), o.height(), "mixOSDFrame", &c0, &r0, &c1, &r1)) return false;
  for (int r = r0; r < r1; ++r) {
    const int fy = y + r;
    uint8_t* dy = frame->MutableDataY() + fy * frame->StrideY();
    const uint8_t* sy = o.DataY() + r * o.StrideY();
    // Chroma is written only from even rows and columns of the item, so each of its samples is
    // used once, even at an odd position: at x = 3, columns 0 and 2 go to frame samples 1 and 2.
    const bool chromaRow = (r % 2) == 0;
    uint8_t* du = frame->MutableDataU() + (fy / 2) * frame->StrideU();
    uint8_t* dv = frame->MutableDataV() + (fy / 2) * frame->StrideV();
    const uint8_t* su = o.DataU() + (r / 2) * o.StrideU();
    const uint8_t* sv = o.DataV() + (r / 2) * o.StrideV();
    for (int c = c0; c < c1; ++c) {
      const int fx = x + c;
      const bool chroma = chromaRow && (c % 2) == 0;
      if (alpha) {
        const int a = alpha[static_cast<size_t>(r) * o.width() + c];
        if (a <= 0) continue;
        // Dividing by 256 is a cheap shift, but alpha 255 then keeps 1/256 of the background: 200
        // over 0 gives 199.
        dy[fx] = static_cast<uint8_t>((sy[c] * a + (256 - a) * dy[fx]) >> 8);
        if (chroma) {
          du[fx / 2] = static_cast<uint8_t>((su[c / 2] * a + (256 - a) * du[fx / 2]) >> 8);
          dv[fx / 2] = static_cast<uint8_t>((sv[c / 2] * a + (256 - a) * dv[fx / 2]) >> 8);
        }
      } else {
        // Only luma is compared, so a text pixel whose luma happens to equal the key's is skipped
        // too. A chroma sample is copied only if the even pixel it belongs to is not skipped.
        if (osd->hasKey && sy[c] == osd->keyY) continue;
        dy[fx] = sy[c];
        if (chroma) {
          du[fx / 2] = su[c / 2];
          dv[fx / 2] = sv[c / 2];
        }
      }
    }
  }
  return true;
}

bool mixOSDFrame(webrtc::I420Buffer* frame, int x, int y, const uint8_t* mask, const uint8_t yuv[3],
                 int maskWidth, int maskHeight) {
  if (!frame || !mask || !yuv || maskWidth < 1 || maskHeight < 1) return false;
  int c0, r0, c1, r1;
  if (!clipArea(frame, x, y, maskWidth, maskHeight, "mixOSDFrame", &c0, &r0, &c1, &r1)) return false;
  for (int r = r0; r < r1; ++r) {
    const int fy = y + r;
    uint8_t* dy = frame->MutableDataY() + fy * frame->StrideY();
    uint8_t* du = frame->MutableDataU() + (fy / 2) * frame->StrideU();
    uint8_t* dv = frame->MutableDataV() + (fy / 2) * frame->StrideV();
    const uint8_t* m = mask + static_cast<size_t>(r) * maskWidth;
    for (int c = c0; c < c1; ++c) {
      const int cov = m[c];
      if (cov <= 0) continue;
      const double t = (255 - cov) / 255.0;
      // k is the squared coverage, the same weighting that generateOSDFrame gives its text colour.
      const double k = cov / 255.0 * (1 - t);
      const int fx = x + c;
      // The mix runs on distances from black (16) and, for chroma, from neutral (128), so the
      // colour should be studio-range. The extra 0.5 rounds, as clampByte cuts: coverage 128 with
      // Y 235 over 16 gives 71.68, stored as 71.
      dy[fx] = clampByte((yuv[0] - 16) * k + (dy[fx] - 16) * t + 16.5);
      if ((r % 2) == 0 && (c % 2) == 0) {
        du[fx / 2] = clampByte((yuv[1] - 128) * k + (du[fx / 2] - 128) * t + 128.5);
        dv[fx / 2] = clampByte((yuv[2] - 128) * k + (dv[fx / 2] - 128) * t + 128.5);
      }
    }
  }
  return true;
}

void vexo::paintBlack(webrtc::I420Buffer* frame) {
  if (!frame) return;
  libyuv::I420Rect(frame->MutableDataY(), frame->StrideY(), frame->MutableDataU(), frame->StrideU(),
                   frame->MutableDataV(), frame->StrideV(), 0, 0, frame->width(), frame->height(), 16, 128, 128);
}

// The limits are inclusive: a height of 720 gets 18, while 721 and 1080 get 28.
int osdfontByResolution(int height) {
  if (height <= 320) return 12;
  if (height <= 720) return 18;
  if (height <= 1280) return 28;
  return 38;
}
