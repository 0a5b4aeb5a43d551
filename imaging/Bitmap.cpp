/*
 * Implements TBitmap's pixel store and the format helpers it needs. The pixels live in one
 * zero-filled block that is released with free. Reallocate builds a new block for any size or
 * format change and carries shared pixels across, either by raw copy or through TRowReader and
 * StorePixel. Only after every allocation and conversion has succeeded does it replace the old
 * state. Every grant of write access and every reallocation takes a fresh number from a global
 * counter as the content stamp. Changed adds base-class notification on top of that.
 */
#include "imaging/Bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imaging/BitmapPixels.h"
#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"

namespace dov {
namespace {

// Starts at 1, so a bitmap never touched keeps stamp 0 and differs from every stamped one. It is
// atomic so bitmaps on different threads never share a stamp.
std::atomic<std::uint64_t> next_content_stamp{1};
std::atomic<std::int64_t> max_bitmap_bytes{kMaxBitmapBytes};

// Maps the two foreign-only formats onto the ones actually stored: pfDevice becomes 24-bit and
// pfCustom becomes 15-bit.
TPixelFormat Normalized(TPixelFormat Format) {
  if (Format == TPixelFormat::pfDevice) return TPixelFormat::pf24bit;
  if (Format == TPixelFormat::pfCustom) return TPixelFormat::pf15bit;
  return Format;
}

}  // namespace

int BitsPerPixelOf(TPixelFormat Format) {
  switch (Format) {
    case TPixelFormat::pf1bit:
      return 1;
    case TPixelFormat::pf4bit:
      return 4;
    case TPixelFormat::pf8bit:
      return 8;
    case TPixelFormat::pf15bit:
      return 15;
    case TPixelFormat::pf16bit:
      return 16;
    case TPixelFormat::pf32bit:
      return 32;
    case TPixelFormat::pfCustom:
      return 15;
    case TPixelFormat::pf24bit:
    case TPixelFormat::pfDevice:
      return 24;
  }
  // Reached only for a value outside the enumerators.
  return 24;
}

// Any depth without its own format, such as 2 or 24, yields pf24bit.
TPixelFormat PixelFormatOf(int BitsPerPixel) {
  switch (BitsPerPixel) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 15:
      return TPixelFormat::pf15bit;
    case 16:
      return TPixelFormat::pf16bit;
    case 32:
      return TPixelFormat::pf32bit;
    default:
      return TPixelFormat::pf24bit;
  }
}

bool IsIndexed(TPixelFormat Format) {
  return Format == TPixelFormat::pf1bit || Format == TPixelFormat::pf4bit || Format == TPixelFormat::pf8bit;
}

std::int64_t BytesPerScanline(std::int64_t Width, int BitsPerPixel) {
  // 15-bit pixels occupy 16-bit words.
  const int stored_bits = BitsPerPixel == 15 ? 16 : BitsPerPixel;
  // Bits are rounded up to bytes, then bytes up to 4. Width 3 at 24 bits gives 72 bits, 9 bytes,
  // then 12. Width 3 at 15 bits is stored as 16 bits: 6 bytes, then 8.
  return ((Width * stored_bits + 7) / 8 + 3) / 4 * 4;
}

// Any value of zero or less restores the default limit.
void SetMaxBitmapBytesForTesting(std::int64_t Bytes) { max_bitmap_bytes = Bytes > 0 ? Bytes : kMaxBitmapBytes; }
std::int64_t MaxBitmapBytes() { return max_bitmap_bytes; }

// Every depth other than 1 and 4 gets the full 256 entries: 16 standard colours, 216 cube colours,
// then 24 grey steps from 10 to 240.
std::vector<TRGBQuad> DefaultPalette(int BitsPerPixel) {
  auto quad = [](int red, int green, int blue) {
    return TRGBQuad{std::uint8_t(blue), std::uint8_t(green), std::uint8_t(red), 0};
  };
  if (BitsPerPixel == 1) return {quad(0, 0, 0), quad(255, 255, 255)};
  std::vector<TRGBQuad> palette = {quad(0, 0, 0),       quad(128, 0, 0),   quad(0, 128, 0),   quad(128, 128, 0),
                                   quad(0, 0, 128),     quad(128, 0, 128), quad(0, 128, 128), quad(192, 192, 192),
                                   quad(128, 128, 128), quad(255, 0, 0),   quad(0, 255, 0),   quad(255, 255, 0),
                                   quad(0, 0, 255),     quad(255, 0, 255), quad(0, 255, 255), quad(255, 255, 255)};
  if (BitsPerPixel == 4) return palette;
  for (int red = 0; red < 6; ++red)
    for (int green = 0; green < 6; ++green)
      for (int blue = 0; blue < 6; ++blue) palette.push_back(quad(red * 51, green * 51, blue * 51));
  for (int step = 1; palette.size() < 256; ++step) palette.push_back(quad(step * 10, step * 10, step * 10));
  return palette;
}

// The store comes from calloc or malloc, so it must go back through free.
void TBitmap::FreeDeleter::operator()(std::uint8_t* Bytes) const { std::free(Bytes); }

void TBitmap::Touch() { content_stamp_ = next_content_stamp++; }

// The stamp is renewed before the base class is told of the change.
void TBitmap::Changed() {
  Touch();
  TGraphic::Changed();
}

// Builds the pixel store for a new size or format and carries over the
// pixels both share, converting them when the format changes.
void TBitmap::Reallocate(int NewWidth, int NewHeight, TPixelFormat NewFormat) {
  if (NewWidth < 0 || NewHeight < 0) throw EInvalidGraphic(std::string(Messages::kInvalidBitmap));
  const std::int64_t stride = BytesPerScanline(NewWidth, BitsPerPixelOf(NewFormat));
  // Compared by division: the product of two large sides passes any integer.
  if (NewHeight > 0 && stride > MaxBitmapBytes() / NewHeight)
    throw EOutOfResources(Messages::BitmapTooLarge(NewWidth, NewHeight));
  // Cannot overflow after the division test. With the default limit and height 1048576, the stride
  // may be at most 1024.
  const std::int64_t bytes = stride * NewHeight;

  // A zero width or height leaves the store null. calloc zeroes every new pixel.
  std::unique_ptr<std::uint8_t[], FreeDeleter> pixels;
  if (bytes > 0) {
    pixels.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bytes), 1)));
    if (!pixels) throw EOutOfResources(Messages::BitmapTooLarge(NewWidth, NewHeight));
  }

  // The palette is settled before conversion so StorePixel chooses from the new one. Entering an
  // indexed format, or having none, gives the default palette. Leaving an indexed format drops it.
  // Non-indexed to non-indexed keeps any palette set by hand.
  std::vector<TRGBQuad> palette = palette_;
  if (IsIndexed(NewFormat) && (NewFormat != pixel_format_ || palette.empty()))
    palette = DefaultPalette(BitsPerPixelOf(NewFormat));
  if (!IsIndexed(NewFormat) && IsIndexed(pixel_format_)) palette.clear();

  const int shared_width = std::min(width_, NewWidth);
  const int shared_height = std::min(height_, NewHeight);
  // Same format is a raw row copy of the shorter stride; the rest of a wider row stays zero.
  // Otherwise rows are decoded from the old store, since pixels_ is not yet replaced, and
  // re-encoded.
  if (pixels && pixels_ && shared_width > 0) {
    if (NewFormat == pixel_format_) {
      const auto copied = static_cast<std::size_t>(std::min(stride, RowStride()));
      for (int y = 0; y < shared_height; ++y) std::memcpy(pixels.get() + y * stride, ScanLine(y), copied);
    } else {
      const TRowReader reader(*this);
      std::vector<TBGRA> colors(static_cast<std::size_t>(shared_width));
      for (int y = 0; y < shared_height; ++y) {
        reader.Read(y, nullptr, shared_width, colors.data());
        for (int x = 0; x < shared_width; ++x) StorePixel(pixels.get() + y * stride, x, NewFormat, palette, colors[x]);
      }
    }
  }
  // State changes only here. A throw from any step above leaves the bitmap as it was.
  pixels_ = std::move(pixels);
  palette_ = std::move(palette);
  width_ = NewWidth;
  height_ = NewHeight;
  pixel_format_ = NewFormat;
  Touch();
}

void TBitmap::SetSize(int NewWidth, int NewHeight) {
  // An unchanged size neither reallocates nor raises Changed.
  if (NewWidth == width_ && NewHeight == height_) return;
  Reallocate(NewWidth, NewHeight, pixel_format_);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  // Normalizing first makes setting pfDevice on a 24-bit bitmap a no-op.
  Value = Normalized(Value);
  if (Value == pixel_format_) return;
  Reallocate(width_, height_, Value);
  Changed();
}

std::uint8_t* TBitmap::ScanLine(int Row) {
  // The caller may write through the pointer, so the stamp is renewed. The const overload leaves
  // it alone.
  Touch();
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(Row));
}

const std::uint8_t* TBitmap::ScanLine(int Row) const {
  // Any row of a zero-height bitmap is out of range. With zero width, a valid row yields nullptr.
  if (Row < 0 || Row >= height_) throw EInvalidGraphicOperation(std::string(Messages::kScanLineOutOfRange));
  return pixels_ ? pixels_.get() + Row * RowStride() : nullptr;
}

void TBitmap::SetPalette(std::span<const TRGBQuad> Entries) {
  // Entries past 256 are dropped. The palette is replaced whatever the pixel format.
  palette_.assign(Entries.begin(), Entries.begin() + std::min<std::size_t>(Entries.size(), 256));
  SetPaletteModified(true);
  Changed();
}

void TBitmap::SetTransparentColor(TColor Value) {
  if (Value == transparent_color_) return;
  transparent_color_ = Value;
  Changed();
}

void TBitmap::Assign(const TGraphic* Source) {
  if (Source == nullptr) {
    // Format and palette are kept, so an indexed bitmap still has its palette.
    pixels_.reset();
    width_ = height_ = 0;
    Changed();
    return;
  }
  if (Source == this) return;
  const auto* bitmap = dynamic_cast<const TBitmap*>(Source);
  // Any other picture type is handed to the base class.
  if (bitmap == nullptr) return TGraphic::Assign(Source);

  std::unique_ptr<std::uint8_t[], FreeDeleter> pixels;
  // malloc suffices because every byte is overwritten. The copy is built before any member
  // changes, so a failed allocation leaves this bitmap intact.
  const std::int64_t bytes = bitmap->RowStride() * bitmap->height_;
  if (bytes > 0) {
    pixels.reset(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes))));
    if (!pixels) throw EOutOfResources(Messages::BitmapTooLarge(bitmap->width_, bitmap->height_));
    std::memcpy(pixels.get(), bitmap->pixels_.get(), static_cast<std::size_t>(bytes));
  }
  pixels_ = std::move(pixels);
  width_ = bitmap->width_;
  height_ = bitmap->height_;
  pixel_format_ = bitmap->pixel_format_;
  palette_ = bitmap->palette_;
  transparent_color_ = bitmap->transparent_color_;
  StoreTransparent(bitmap->Transparent());
  Changed();
}

void TBitmap::TakeOver(TBitmap& Source) {
  if (&Source == this) return;
  pixels_ = std::move(Source.pixels_);
  palette_ = std::move(Source.palette_);
  width_ = std::exchange(Source.width_, 0);
  height_ = std::exchange(Source.height_, 0);
  pixel_format_ = Source.pixel_format_;
  // Source keeps its format with no pixels. An indexed Source gets a fresh default palette, so it
  // still has one. Source is only stamped, not sent Changed.
  Source.palette_ = IsIndexed(Source.pixel_format_) ? DefaultPalette(Source.BitsPerPixel()) : std::vector<TRGBQuad>();
  Source.Touch();
  Changed();
}

bool TBitmap::AssignTo(TGraphic* Destination) const {
  auto* bitmap = dynamic_cast<TBitmap*>(Destination);
  // Only bitmap destinations are filled; false leaves other destinations to the caller.
  if (bitmap == nullptr) return false;
  bitmap->Assign(this);
  return true;
}

void TBitmap::Draw(TCanvas& Canvas, const TRect& Rect) {
  // An empty bitmap draws nothing.
  if (!Empty()) Canvas.StretchDraw(Rect, *this);
}

}  // namespace dov
