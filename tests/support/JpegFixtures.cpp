/*
 * Makes JPEG fixtures and reference decodes with libjpeg directly. MakeJpeg builds deterministic
 * photo-like samples for EncodeJpeg, and WithExifOrientation and PatchFrameSize then edit the
 * encoded bytes. DecodeWithLibjpeg yields a TDecodedPicture for tests to compare with PictureOf's
 * description of a library bitmap. Both libjpeg paths send fatal errors through a setjmp/longjmp
 * pair in TErrorJump and rethrow them as std::runtime_error.
 */
#include "tests/support/JpegFixtures.h"

#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "imaging/Bitmap.h"

namespace dov::test {
namespace {

constexpr int kQuantizedColors = 236;

// A small deterministic noise source, so that fixtures are the same each run.
class TNoise {
 public:
  // Answers 0..Range-1 from the state's upper bits, and Range must be positive. Every TNoise
  // starts from the same state, so fixtures repeat exactly.
  int Next(int Range) {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ >> 16) % static_cast<unsigned>(Range));
  }

 private:
  unsigned state_ = 20240611u;
};

// Smooth gradients, a fine texture and a hard-edged disc.
std::vector<JSAMPLE> PhotoLikeSamples(int Width, int Height, int Components) {
  // Samples are interleaved row by row. Channel 0 ramps across, channel 1 ramps down, channel 2 is
  // a 7-by-5 checker of 200 and 60, and channel 3 is flat 40. Inside the disc each value is
  // inverted, then noise of -12..11 is added and clamped.
  std::vector<JSAMPLE> samples(static_cast<std::size_t>(Width) * Height * Components);
  TNoise noise;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const int dx = x - Width / 2;
      const int dy = y - Height / 3;
      // The disc is centred at (Width/2, Height/3) with squared radius Width*Height/9: for 32x24
      // the centre is (16, 8) and dx²+dy² must stay below about 85.
      const bool in_disc = 9 * (dx * dx + dy * dy) < Width * Height;
      const int texture = noise.Next(24) - 12;
      for (int c = 0; c < Components; ++c) {
        // max(..., 1) keeps a one-pixel side from dividing by zero, and that ramp is then 0. With
        // Width 32, x = 31 gives 255.
        int value = c == 0 ? x * 255 / std::max(Width - 1, 1) : c == 1 ? y * 255 / std::max(Height - 1, 1) : 128;
        if (c == 2) value = (x / 7 + y / 5) % 2 ? 200 : 60;
        if (c == 3) value = 40;
        if (in_disc) value = 255 - value;
        samples[(static_cast<std::size_t>(y) * Width + x) * Components + c] =
            static_cast<JSAMPLE>(std::clamp(value + texture, 0, 255));
      }
    }
  }
  return samples;
}

// Manager must stay the first member. JumpOnError gets only the jpeg_error_mgr pointer stored in
// info.err and casts it back to the whole struct to reach Jump.
struct TErrorJump {
  jpeg_error_mgr Manager{};
  std::jmp_buf Jump{};
};

void JumpOnError(j_common_ptr Info) { std::longjmp(reinterpret_cast<TErrorJump*>(Info->err)->Jump, 1); }
void IgnoreMessage(j_common_ptr, int) {}

[[noreturn]] void Fail(const char* What, int Code) {
  throw std::runtime_error(std::string(What) + " failed with libjpeg error " + std::to_string(Code));
}

}  // namespace

std::vector<std::uint8_t> MakeJpeg(const TJpegRecipe& Recipe) {
  static constexpr int kComponents[] = {1, 3, 4};
  return EncodeJpeg(PhotoLikeSamples(Recipe.Width, Recipe.Height, kComponents[static_cast<int>(Recipe.Color)]), Recipe);
}

std::vector<std::uint8_t> EncodeJpeg(std::span<const std::uint8_t> Samples, const TJpegRecipe& Recipe) {
  static constexpr int kComponents[] = {1, 3, 4};
  static constexpr J_COLOR_SPACE kInputSpaces[] = {JCS_GRAYSCALE, JCS_RGB, JCS_CMYK};
  const int components = kComponents[static_cast<int>(Recipe.Color)];
  if (Samples.size() < static_cast<std::size_t>(Recipe.Width) * Recipe.Height * components)
    throw std::invalid_argument("too few samples for the picture");

  jpeg_compress_struct info{};
  TErrorJump error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JumpOnError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // setjmp is armed before any libjpeg call that can fail. A fatal error lands here with a nonzero
  // value, and the compressor and any output buffer are released before Fail throws the message
  // code.
  if (setjmp(error.Jump) != 0) {
    const int code = error.Manager.msg_code;
    jpeg_destroy_compress(&info);
    std::free(buffer);
    Fail("compressing", code);
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the output into buffer and sets size when compression finishes. The bytes
  // are copied out and the buffer is freed with std::free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(Recipe.Width);
  info.image_height = static_cast<JDIMENSION>(Recipe.Height);
  info.input_components = components;
  info.in_color_space = kInputSpaces[static_cast<int>(Recipe.Color)];
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, Recipe.Quality, TRUE);
  // Setting the first component's factors to 1 matches the others, so no component is subsampled.
  if (Recipe.FullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  if (Recipe.Progressive) jpeg_simple_progression(&info);
  info.restart_in_rows = Recipe.RestartRows;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<JSAMPLE*>(Samples.data()) + static_cast<std::size_t>(info.next_scanline) * Recipe.Width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> jpeg(buffer, buffer + size);
  std::free(buffer);
  return jpeg;
}

std::vector<std::uint8_t> WithExifOrientation(std::vector<std::uint8_t> Jpeg, int Orientation, bool BigEndian) {
  std::vector<std::uint8_t> tiff;
  // Each 16-bit word goes high byte first for MM and low byte first for II. long_word puts its
  // high half first only when big-endian, so 8 becomes 00 00 00 08 or 08 00 00 00.
  auto word = [&](unsigned Value) {
    const std::uint8_t high = static_cast<std::uint8_t>(Value >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(Value);
    tiff.push_back(BigEndian ? high : low);
    tiff.push_back(BigEndian ? low : high);
  };
  auto long_word = [&](unsigned Value) {
    word(BigEndian ? Value >> 16 : Value & 0xFFFF);
    word(BigEndian ? Value & 0xFFFF : Value >> 16);
  };
  tiff.push_back(BigEndian ? 'M' : 'I');
  tiff.push_back(BigEndian ? 'M' : 'I');
  word(42);
  long_word(8);  // the first directory
  word(2);       // two entries: a resolution unit, then the orientation
  word(0x0128);
  word(3);
  long_word(1);
  word(2);
  word(0);
  word(0x0112);
  word(3);
  long_word(1);
  word(static_cast<unsigned>(Orientation));
  word(0);
  long_word(0);  // no next directory
  // The APP1 marker comes first, then a length to fill in, then the Exif identifier and two zero
  // bytes. The length counts itself but not the marker: 8 + 38 TIFF bytes = 46.
  std::vector<std::uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  const std::size_t length = segment.size() - 2;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length);
  Jpeg.insert(Jpeg.begin() + 2, segment.begin(), segment.end());
  return Jpeg;
}

void PatchFrameSize(std::vector<std::uint8_t>& Jpeg, int Width, int Height) {
  // Walk the marker segments after SOI up to the frame header (SOF0..SOF2).
  std::size_t at = 2;
  // Each segment is FF, a marker, then a big-endian length covering itself and the payload. The
  // frame header holds height at at+5 and width at at+7. The walk ends, and throws, at a non-FF
  // byte or when fewer than 9 bytes remain.
  while (at + 9 <= Jpeg.size() && Jpeg[at] == 0xFF) {
    const std::uint8_t marker = Jpeg[at + 1];
    if (marker >= 0xC0 && marker <= 0xC2) {
      Jpeg[at + 5] = std::uint8_t(Height >> 8);
      Jpeg[at + 6] = std::uint8_t(Height);
      Jpeg[at + 7] = std::uint8_t(Width >> 8);
      Jpeg[at + 8] = std::uint8_t(Width);
      return;
    }
    // Skips the marker and the payload: an APP0 of length 16 at offset 2 moves at to 20.
    at += 2 + (std::size_t{Jpeg[at + 2]} << 8 | Jpeg[at + 3]);
  }
  throw std::runtime_error("no frame header");
}

TDecodedPicture DecodeWithLibjpeg(std::span<const std::uint8_t> Jpeg, const TReferenceSettings& Settings) {
  jpeg_decompress_struct info{};
  TErrorJump error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JumpOnError;
  error.Manager.emit_message = &IgnoreMessage;
  if (setjmp(error.Jump) != 0) {
    const int code = error.Manager.msg_code;
    jpeg_destroy_decompress(&info);
    Fail("decoding", code);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = Settings.ScaleDenominator;
  info.do_block_smoothing = Settings.Smoothing;
  if (Settings.GrayscaleOutput) info.out_color_space = JCS_GRAYSCALE;
  // A grayscale output space is quantized too, whether it was requested or is the file's own, so
  // gray results are 8-bit with a palette.
  if (Settings.EightBit || info.out_color_space == JCS_GRAYSCALE) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = kQuantizedColors;
  }
  info.dct_method = Settings.BestSpeed ? JDCT_IFAST : JDCT_FLOAT;
  // For speed, libjpeg uses the fast integer DCT and one-pass ordered dithering. Otherwise it uses
  // the float DCT and its default quantization.
  if (Settings.BestSpeed) {
    info.two_pass_quantize = FALSE;
    info.dither_mode = JDITHER_ORDERED;
  }
  jpeg_start_decompress(&info);

  TDecodedPicture picture;
  picture.Width = static_cast<int>(info.output_width);
  picture.Height = static_cast<int>(info.output_height);
  picture.BitsPerPixel = info.quantize_colors ? 8 : 24;
  const std::size_t row_bytes = static_cast<std::size_t>(info.output_width) * info.output_components;
  picture.Pixels.resize(row_bytes * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.Pixels.data() + row_bytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (info.quantize_colors) {
    // The colour map holds red, green, blue, or one gray component.
    const bool gray = info.out_color_components == 1;
    // actual_number_of_colors can fall below the requested count. Entries are written blue, green,
    // red, 0, and a gray map is copied into all three.
    for (int i = 0; i < info.actual_number_of_colors; ++i) {
      const JSAMPLE red = info.colormap[0][i];
      picture.Palette.push_back(TRGBQuad{gray ? red : info.colormap[2][i], gray ? red : info.colormap[1][i], red, 0});
    }
  } else {
    // Swaps the first and third byte of each 3-byte pixel, turning RGB into blue-green-red.
    for (std::size_t i = 0; i + 2 < picture.Pixels.size(); i += 3) std::swap(picture.Pixels[i], picture.Pixels[i + 2]);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

TDecodedPicture PictureOf(const TBitmap& Bitmap) {
  TDecodedPicture picture;
  picture.Width = Bitmap.Width();
  picture.Height = Bitmap.Height();
  picture.BitsPerPixel = Bitmap.BitsPerPixel();
  // Each scan line is trimmed to Width*BitsPerPixel/8 bytes, dropping row padding, so the layout
  // matches DecodeWithLibjpeg's.
  const std::size_t row_bytes = static_cast<std::size_t>(picture.Width) * picture.BitsPerPixel / 8;
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* row = Bitmap.ScanLine(y);
    picture.Pixels.insert(picture.Pixels.end(), row, row + row_bytes);
  }
  if (picture.BitsPerPixel == 8) picture.Palette.assign(Bitmap.Palette().begin(), Bitmap.Palette().end());
  return picture;
}

}  // namespace dov::test
