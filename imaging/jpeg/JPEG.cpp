#include "imaging/jpeg/JPEG.h"

// libjpeg's header needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/HugePages.h"
#include "imaging/Messages.h"
#include "imaging/Picture.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "imaging/jpeg/ExifOrientation.h"

namespace dov {
namespace {

using TClock = std::chrono::steady_clock;

// What a truncated file is given in place of its missing end.
constexpr JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
// Quantized output leaves room for the screen's reserved palette entries.
constexpr int kQuantizedColors = 236;
constexpr int kScaleDenominators[] = {1, 2, 4, 8};
constexpr std::chrono::milliseconds kProgressInterval{500};
// Every scan of a progressive file walks all of its coefficient blocks again,
// so a small file of many empty scans over a large picture could keep the
// decoder busy for minutes. Real files have about ten scans: any file may
// have kAlwaysAllowedScans; beyond that the scans times the blocks must stay
// within one block visit per kBitmapBytesPerBlockVisit bytes of the largest
// bitmap allowed (2^28 visits, about a second and a half of decoding).
constexpr int kAlwaysAllowedScans = 32;
constexpr std::int64_t kBitmapBytesPerBlockVisit = 4;
// Room for libjpeg's own strip buffers and tables beyond the large buffers
// that CheckDecodeSize counts.
constexpr long kWorkingMemorySlack = 16L << 20;
// jpeg_read_scanlines is never asked for more rows than this in one call.
constexpr JDIMENSION kMaxRowsPerCall = 16;
constexpr int kPercentDone = 100;

std::chrono::milliseconds progress_interval = kProgressInterval;
int unit_references = 0;

[[noreturn]] void RaiseJPEGError(int Code) { throw EJPEG(Messages::JPEGError(Code)); }

std::int64_t CoefficientBlocks(const jpeg_decompress_struct& Info) {
  std::int64_t blocks = 0;
  for (int c = 0; c < Info.num_components; ++c)
    blocks += std::int64_t{Info.comp_info[c].width_in_blocks} * Info.comp_info[c].height_in_blocks;
  return blocks;
}

// Called while libjpeg reads; stops a file whose scans would walk its blocks
// more often than the work budget allows.
void CheckScanLimit(jpeg_decompress_struct& Info) {
  const int scans = Info.input_scan_number;
  if (scans > kAlwaysAllowedScans && scans * CoefficientBlocks(Info) > MaxBitmapBytes() / kBitmapBytesPerBlockVisit)
    ERREXIT(&Info, JERR_BAD_PROGRESSION);
}

// --- memory for the pixels ---
//
// Every page of a new bitmap costs a fault and the kernel's zeroing the
// first time libjpeg writes it: a 24-megapixel picture has 18,000 pages of
// 4 KiB, a tenth of its decode. So the bitmap of a decoded picture that goes
// away is kept, and the next picture of the same size and depth decodes
// into it (photos from one camera share their size); its pages are in
// memory already. A picture of another size lets the kept bitmap go first
// and asks for its new memory in huge pages, one fault per 2 MiB.

// The one bitmap kept from a picture that went.
class TKeptBitmap {
 public:
  void Keep(std::unique_ptr<TBitmap> Bitmap) {
    if (!Bitmap || Bitmap->Empty() || Bitmap->PixelFormat() != TPixelFormat::pf24bit) return;
    std::unique_ptr<TBitmap> earlier;
    const std::lock_guard lock(mutex_);
    earlier = std::exchange(bitmap_, std::move(Bitmap));
  }

  // Moves the kept pixels into Bitmap when they have Width x Height pixels
  // of 24 bits; else lets them go, so that new memory does not come on top.
  bool TakeInto(TBitmap& Bitmap, int Width, int Height) {
    std::unique_ptr<TBitmap> kept;
    {
      const std::lock_guard lock(mutex_);
      kept = std::move(bitmap_);
    }
    if (!kept || kept->Width() != Width || kept->Height() != Height) return false;
    Bitmap.TakeOver(*kept);
    return true;
  }

  void Release() {
    const std::lock_guard lock(mutex_);
    bitmap_.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<TBitmap> bitmap_;
};

// Never destroyed, so that pictures that go while the program ends find it.
TKeptBitmap& KeptBitmap() {
  static auto* const kept = new TKeptBitmap;
  return *kept;
}

// Called from inside libjpeg with the share of the work done.
using TProgressHook = std::function<void(int PercentDone)>;

// One libjpeg decompressor reading bytes in memory, with the picture library's
// error manager, source and progress monitor.
//
// libjpeg is C: an exception must never unwind through its frames. Every call
// into it goes through Run, which sets a jump point; a fatal libjpeg error (or
// an exception from the progress hook) jumps back there over libjpeg's frames
// and only then leaves as a C++ exception. The frames between the jump point
// and libjpeg hold nothing with a destructor.
class TDecompressor {
 public:
  explicit TDecompressor(std::span<const std::uint8_t> Data) : data_(Data) {
    jpeg_std_error(&error_);
    error_.error_exit = &ErrorExit;
    error_.emit_message = &EmitMessage;
    error_.output_message = &OutputMessage;
    error_.format_message = &FormatMessage;
    error_.reset_error_mgr = &ResetErrorManager;
    info_.Info.err = &error_;
    info_.Info.client_data = this;
    Run([](jpeg_decompress_struct& Info) { jpeg_create_decompress(&Info); });

    source_.init_source = &InitSource;
    source_.fill_input_buffer = &FillInputBuffer;
    source_.skip_input_data = &SkipInputData;
    source_.resync_to_restart = &jpeg_resync_to_restart;
    source_.term_source = &TermSource;
    info_.Info.src = &source_;

    progress_.progress_monitor = &ProgressMonitor;
    info_.Info.progress = &progress_;
  }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  jpeg_decompress_struct& Info() { return info_.Info; }
  void SetProgressHook(TProgressHook Hook) { hook_ = std::move(Hook); }

  // Calls Step with the decompressor; Step calls libjpeg and must itself hold
  // nothing with a destructor. A fatal libjpeg error raises EJPEG with the
  // library's message code; an exception of the progress hook passes on.
  template <class Step>
  void Run(const Step& Call) {
    static_assert(std::is_trivially_destructible_v<Step>, "no destructor may lie between the jump and libjpeg");
    if (setjmp(jump_) == 0) {
      Call(info_.Info);
      return;
    }
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    RaiseJPEGError(error_.msg_code);
  }

 private:
  // Released in every case, also when the constructor fails half-way (a
  // decompressor that was never created has no memory to release).
  struct TInfo {
    jpeg_decompress_struct Info{};
    ~TInfo() { jpeg_destroy_decompress(&Info); }
  };

  static TDecompressor& Self(j_common_ptr Info) { return *static_cast<TDecompressor*>(Info->client_data); }
  static TDecompressor& Self(j_decompress_ptr Info) { return *static_cast<TDecompressor*>(Info->client_data); }

  // --- error manager: fatal errors jump back into Run, everything else is silent ---
  static void ErrorExit(j_common_ptr Info) { std::longjmp(Self(Info).jump_, 1); }
  static void EmitMessage(j_common_ptr, int) {}
  static void OutputMessage(j_common_ptr) {}
  static void FormatMessage(j_common_ptr, char* Buffer) { Buffer[0] = '\0'; }
  static void ResetErrorManager(j_common_ptr Info) {
    Info->err->num_warnings = 0;
    Info->err->msg_code = 0;
  }

  // --- source: the bytes in memory ---
  //
  // All the bytes left are handed over at once. libjpeg-turbo decodes Huffman
  // data on its fast path only while 512 bytes per block of an MCU lie ahead
  // in the buffer (3 KiB for usual 4:2:0 photos); small pieces such as 4 KiB
  // would keep most of the file on the slow path, about a tenth slower.
  static void InitSource(j_decompress_ptr) {}
  static void TermSource(j_decompress_ptr) {}

  static boolean FillInputBuffer(j_decompress_ptr Info) {
    TDecompressor& self = Self(Info);
    jpeg_source_mgr& source = *Info->src;
    if (self.offset_ >= self.data_.size()) {
      if (self.start_of_data_) ERREXIT(Info, JERR_INPUT_EMPTY);
      // A truncated file: libjpeg fills in what is missing.
      WARNMS(Info, JWRN_JPEG_EOF);
      source.next_input_byte = kEndOfImage;
      source.bytes_in_buffer = sizeof kEndOfImage;
      return TRUE;
    }
    const std::size_t count = self.data_.size() - self.offset_;
    source.next_input_byte = self.data_.data() + self.offset_;
    source.bytes_in_buffer = count;
    self.offset_ += count;
    self.start_of_data_ = false;
    return TRUE;
  }

  // Skips within the data without handing libjpeg the skipped bytes; a count
  // beyond the end only leaves the end-of-image marker to read.
  static void SkipInputData(j_decompress_ptr Info, long Count) {
    if (Count <= 0) return;
    TDecompressor& self = Self(Info);
    jpeg_source_mgr& source = *Info->src;
    auto skip = static_cast<unsigned long>(Count);
    if (skip <= source.bytes_in_buffer) {
      source.next_input_byte += skip;
      source.bytes_in_buffer -= skip;
      return;
    }
    skip -= source.bytes_in_buffer;
    self.offset_ += static_cast<std::size_t>(std::min<unsigned long>(skip, self.data_.size() - self.offset_));
    source.bytes_in_buffer = 0;
  }

  // --- progress monitor ---
  static void ProgressMonitor(j_common_ptr Info) {
    CheckScanLimit(*reinterpret_cast<j_decompress_ptr>(Info));
    TDecompressor& self = Self(Info);
    if (self.hook_ && !self.CallHook(PercentDone(*Info->progress))) std::longjmp(self.jump_, 1);
  }

  static int PercentDone(const jpeg_progress_mgr& Progress) {
    if (Progress.total_passes <= 0) return 0;
    const double pass_share = Progress.pass_limit > 0 ? double(Progress.pass_counter) / Progress.pass_limit : 0.0;
    const double done = (Progress.completed_passes + pass_share) / Progress.total_passes;
    return std::clamp(static_cast<int>(done * kPercentDone), 0, kPercentDone);
  }

  // Runs the hook and keeps what it throws for Run; false when it threw.
  bool CallHook(int Percent) noexcept {
    try {
      hook_(Percent);
      return true;
    } catch (...) {
      pending_ = std::current_exception();
      return false;
    }
  }

  TInfo info_;
  jpeg_error_mgr error_{};
  jpeg_source_mgr source_{};
  jpeg_progress_mgr progress_{};
  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
  bool start_of_data_ = true;
  std::jmp_buf jump_{};
  std::exception_ptr pending_;
  TProgressHook hook_;
};

// libjpeg converts these to both RGB and grayscale; CMYK and unknown colour
// spaces have no output a bitmap can hold.
bool ShowableColorSpace(J_COLOR_SPACE Space) {
  return Space == JCS_GRAYSCALE || Space == JCS_YCbCr || Space == JCS_RGB;
}

bool Quantizing(const jpeg_decompress_struct& Info) { return Info.quantize_colors != FALSE; }

// The decoding parameters of the settings; everything else keeps libjpeg's
// defaults. Full-colour output is written blue-green-red, the bitmap's own
// order, so rows go straight into the bitmap.
void ApplySettings(jpeg_decompress_struct& Info, const TJPEGSettings& Settings) {
  Info.scale_num = 1;
  Info.scale_denom = static_cast<unsigned>(ScaleDenominator(Settings.Scale));
  Info.do_block_smoothing = Settings.Smoothing;
  if (Settings.GrayscaleOutput) Info.out_color_space = JCS_GRAYSCALE;
  if (Settings.PixelFormat == TJPEGPixelFormat::jf8Bit || Info.out_color_space == JCS_GRAYSCALE) {
    Info.quantize_colors = TRUE;
    Info.desired_number_of_colors = kQuantizedColors;
  } else {
    Info.out_color_space = JCS_EXT_BGR;
  }
  if (Settings.Performance == TJPEGPerformance::jpBestQuality) {
    Info.dct_method = JDCT_FLOAT;
  } else {
    Info.dct_method = JDCT_IFAST;
    Info.two_pass_quantize = FALSE;
    Info.dither_mode = JDITHER_ORDERED;
  }
}

TPixelFormat BitmapFormatOf(const jpeg_decompress_struct& Info) {
  return Quantizing(Info) ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
}

// Bytes of libjpeg's whole-picture buffers: the coefficients of a file read
// in several scans, and the output kept for two-pass colour quantization.
std::int64_t LargeBufferBytes(jpeg_decompress_struct& Info) {
  std::int64_t bytes = 0;
  if (jpeg_has_multiple_scans(&Info)) {
    for (int c = 0; c < Info.num_components; ++c) {
      const jpeg_component_info& component = Info.comp_info[c];
      const std::int64_t columns = std::int64_t{component.width_in_blocks} + component.h_samp_factor;
      const std::int64_t rows = std::int64_t{component.height_in_blocks} + component.v_samp_factor;
      bytes += columns * rows * std::int64_t{sizeof(JBLOCK)};
    }
  }
  const bool two_pass = Quantizing(Info) && Info.two_pass_quantize && Info.out_color_components == 3;
  if (two_pass) bytes += std::int64_t{Info.output_width} * Info.output_height * Info.out_color_components;
  return bytes;
}

// Refuses a picture whose bitmap and libjpeg buffers together would pass the
// size limit, before anything large is allocated, and holds libjpeg to what
// is left.
void CheckDecodeSize(jpeg_decompress_struct& Info) {
  const std::int64_t bitmap_bytes =
      BytesPerScanline(Info.output_width, BitsPerPixelOf(BitmapFormatOf(Info))) * Info.output_height;
  const std::int64_t large_buffer_bytes = LargeBufferBytes(Info);
  if (bitmap_bytes + large_buffer_bytes > MaxBitmapBytes()) RaiseJPEGError(JERR_IMAGE_TOO_BIG);
  Info.mem->max_memory_to_use = static_cast<long>(MaxBitmapBytes() - bitmap_bytes) + kWorkingMemorySlack;
}

// Reads the header, applies the settings and checks what the decode would
// need; shared by loading and decoding so that both refuse the same files.
void PrepareDecode(TDecompressor& Decompressor, const TJPEGSettings& Settings) {
  Decompressor.Run([](jpeg_decompress_struct& Info) { jpeg_read_header(&Info, TRUE); });
  jpeg_decompress_struct& info = Decompressor.Info();
  if (!ShowableColorSpace(info.jpeg_color_space)) RaiseJPEGError(JERR_CONVERSION_NOTIMPL);
  ApplySettings(info, Settings);
  Decompressor.Run([](jpeg_decompress_struct& Info) { jpeg_calc_output_dimensions(&Info); });
  CheckDecodeSize(info);
}

// Reports progress at most once per interval; the first report of a decode
// waits a whole interval after its start.
class TProgressThrottle {
 public:
  bool Due() {
    const TClock::time_point now = TClock::now();
    if (now - last_ < progress_interval) return false;
    last_ = now;
    return true;
  }

 private:
  TClock::time_point last_ = TClock::now();
};

using TProgressReport = std::function<void(TProgressStage Stage, int PercentDone, bool RedrawNow)>;

// Decodes the compressed bytes into Bitmap. Whatever was decoded before a
// failure stays in Bitmap.
class TJPEGDecoder {
 public:
  TJPEGDecoder(std::span<const std::uint8_t> Data, const TJPEGSettings& Settings, TBitmap& Bitmap,
               TProgressReport Report)
      : decompressor_(Data), settings_(Settings), bitmap_(Bitmap), report_(std::move(Report)) {}

  void Decode() {
    try {
      DecodeRows();
    } catch (...) {
      ClearRowsNotWritten();
      throw;
    }
  }

 private:
  void DecodeRows() {
    PrepareDecode(decompressor_, settings_);
    decompressor_.SetProgressHook([this](int Percent) {
      if (throttle_.Due()) report_(TProgressStage::psRunning, Percent, false);
    });
    jpeg_decompress_struct& info = decompressor_.Info();
    if (settings_.ProgressiveDisplay && jpeg_has_multiple_scans(&info)) {
      DecodeScanByScan();
    } else {
      decompressor_.Run([](jpeg_decompress_struct& Info) { jpeg_start_decompress(&Info); });
      SizeBitmap();
      ReadRows();
    }
    decompressor_.Run([](jpeg_decompress_struct& Info) { jpeg_finish_decompress(&Info); });
  }

  // A bitmap of kept pixels still shows the picture before in the rows the
  // failed decode did not reach; a new bitmap shows black there.
  void ClearRowsNotWritten() {
    if (!kept_pixels_ || bitmap_.Empty()) return;
    const int written = std::max(rows_written_, static_cast<int>(decompressor_.Info().output_scanline));
    for (int y = std::min(written, bitmap_.Height()); y < bitmap_.Height(); ++y)
      std::memset(bitmap_.ScanLine(y), 0, static_cast<std::size_t>(bitmap_.RowStride()));
  }

  // Buffered-image mode: each scan is shown as it arrives with the fast
  // method and ordered dithering, the last one with the chosen settings.
  void DecodeScanByScan() {
    jpeg_decompress_struct& info = decompressor_.Info();
    const J_DCT_METHOD final_dct = info.dct_method;
    const J_DITHER_MODE final_dither = info.dither_mode;
    const boolean final_two_pass = info.two_pass_quantize;
    info.buffered_image = TRUE;
    if (Quantizing(info)) info.enable_1pass_quant = TRUE;
    decompressor_.Run([](jpeg_decompress_struct& Info) { jpeg_start_decompress(&Info); });
    SizeBitmap();
    for (bool final_pass = false; !final_pass;) {
      int scan = 0;
      decompressor_.Run([&scan](jpeg_decompress_struct& Info) { scan = ConsumeScan(Info); });
      final_pass = scan == 0;
      info.dct_method = final_pass ? final_dct : JDCT_IFAST;
      info.dither_mode = final_pass ? final_dither : JDITHER_ORDERED;
      info.two_pass_quantize = final_pass ? final_two_pass : FALSE;
      // A null colour map makes libjpeg choose the quantizer anew.
      if (Quantizing(info)) info.colormap = nullptr;
      const int shown_scan = final_pass ? info.input_scan_number : scan;
      decompressor_.Run([shown_scan](jpeg_decompress_struct& Info) { jpeg_start_output(&Info, shown_scan); });
      SetPalette();
      ReadRows();
      decompressor_.Run([](jpeg_decompress_struct& Info) { jpeg_finish_output(&Info); });
      if (!final_pass && throttle_.Due()) report_(TProgressStage::psRunning, 0, true);
    }
  }

  // Reads input up to the start of the next scan; answers the number of the
  // scan completed, or 0 when the file has ended.
  static int ConsumeScan(jpeg_decompress_struct& Info) {
    for (;;) {
      CheckScanLimit(Info);
      const int status = jpeg_consume_input(&Info);
      if (status == JPEG_REACHED_SOS) return Info.input_scan_number - 1;
      if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) return 0;
    }
  }

  void SizeBitmap() {
    const jpeg_decompress_struct& info = decompressor_.Info();
    const TPixelFormat format = BitmapFormatOf(info);
    const auto width = static_cast<int>(info.output_width);
    const auto height = static_cast<int>(info.output_height);
    kept_pixels_ = format == TPixelFormat::pf24bit && bitmap_.Empty() && KeptBitmap().TakeInto(bitmap_, width, height);
    if (!kept_pixels_) {
      bitmap_.SetPixelFormat(format);
      bitmap_.SetSize(width, height);
      if (!bitmap_.Empty())
        AdviseHugePages(bitmap_.ScanLine(0), static_cast<std::size_t>(bitmap_.RowStride()) * height);
    }
    SetPalette();
  }

  // The bitmap's palette is libjpeg's colour map: gray levels, or red, green
  // and blue components.
  void SetPalette() {
    const jpeg_decompress_struct& info = decompressor_.Info();
    if (!Quantizing(info) || info.colormap == nullptr) return;
    std::vector<TRGBQuad> palette(static_cast<std::size_t>(std::max(info.actual_number_of_colors, 0)));
    const bool gray = info.out_color_components == 1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const JSAMPLE red = info.colormap[0][i];
      palette[i].Red = red;
      palette[i].Green = gray ? red : info.colormap[1][i];
      palette[i].Blue = gray ? red : info.colormap[2][i];
    }
    bitmap_.SetPalette(palette);
  }

  // The bitmap's rows lie top-down, 4-byte aligned, so libjpeg writes its
  // recommended number of rows straight into them.
  void ReadRows() {
    if (bitmap_.Empty()) return;
    std::uint8_t* const first_row = bitmap_.ScanLine(0);
    const auto stride = static_cast<std::size_t>(bitmap_.RowStride());
    decompressor_.Run([first_row, stride](jpeg_decompress_struct& Info) {
      const JDIMENSION rows_per_call =
          std::clamp<JDIMENSION>(static_cast<JDIMENSION>(Info.rec_outbuf_height), 1, kMaxRowsPerCall);
      JSAMPROW rows[kMaxRowsPerCall];
      while (Info.output_scanline < Info.output_height) {
        const JDIMENSION count = std::min(rows_per_call, Info.output_height - Info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = first_row + (Info.output_scanline + i) * stride;
        if (jpeg_read_scanlines(&Info, rows, count) == 0) break;
      }
    });
    rows_written_ = std::max(rows_written_, static_cast<int>(decompressor_.Info().output_scanline));
  }

  TDecompressor decompressor_;
  TJPEGSettings settings_;
  TBitmap& bitmap_;
  TProgressReport report_;
  TProgressThrottle throttle_;
  // The bitmap's pixels are those of a picture that went.
  bool kept_pixels_ = false;
  // The most rows any output pass has written.
  int rows_written_ = 0;
};

std::vector<std::uint8_t> ReadRemainingBytes(TStream& Stream) {
  // No picture the size limit allows comes from a larger file.
  std::optional<std::vector<std::uint8_t>> bytes = ReadRest(Stream, MaxBitmapBytes());
  if (!bytes) RaiseJPEGError(JERR_IMAGE_TOO_BIG);
  return std::move(*bytes);
}

}  // namespace

TJPEGSettings& JPEGDefaults() {
  static TJPEGSettings defaults;
  return defaults;
}

TJPEGImage::TJPEGImage() : Settings(JPEGDefaults()) {}

int ScaleDenominator(TJPEGScale Scale) { return kScaleDenominators[static_cast<int>(Scale)]; }

int TJPEGImage::OutputBitsPerPixel() const {
  const bool quantizing = Settings.PixelFormat == TJPEGPixelFormat::jf8Bit || Settings.GrayscaleOutput || Grayscale();
  return quantizing ? 8 : 24;
}

TJPEGImage::~TJPEGImage() { KeptBitmap().Keep(std::move(bitmap_)); }

void TJPEGImage::LoadFromStream(TStream& Stream) {
  auto data = std::make_shared<TJPEGData>();
  data->Data = ReadRemainingBytes(Stream);
  if (!data->Data.empty()) {
    TDecompressor decompressor(data->Data);
    PrepareDecode(decompressor, Settings);
    jpeg_decompress_struct& info = decompressor.Info();
    data->Width = static_cast<int>(info.image_width);
    data->Height = static_cast<int>(info.image_height);
    data->Grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
    data->Progressive = jpeg_has_multiple_scans(&info) != FALSE;
    data->Orientation = ExifOrientation(data->Data);
  }
  data_ = std::move(data);
  KeptBitmap().Keep(std::move(bitmap_));
  Changed();
}

bool TJPEGImage::Empty() const { return !data_ || data_->Width == 0; }

// Before decoding: the header's size at the chosen scale, rounded up as
// libjpeg rounds it.
int TJPEGImage::Width() const {
  if (bitmap_) return bitmap_->Width();
  if (!data_) return 0;
  const int denominator = ScaleDenominator(Settings.Scale);
  return ((TurnsQuarter() ? data_->Height : data_->Width) + denominator - 1) / denominator;
}

int TJPEGImage::Height() const {
  if (bitmap_) return bitmap_->Height();
  if (!data_) return 0;
  const int denominator = ScaleDenominator(Settings.Scale);
  return ((TurnsQuarter() ? data_->Width : data_->Height) + denominator - 1) / denominator;
}

bool TJPEGImage::TurnsQuarter() const { return Settings.AutoRotate && data_ && SwapsSides(data_->Orientation); }

void TJPEGImage::Draw(TCanvas& Canvas, const TRect& Rect) {
  if (!data_) return;
  const TBitmap& bitmap = Bitmap();
  if (!bitmap.Empty()) Canvas.StretchDraw(Rect, bitmap);
}

const TBitmap& TJPEGImage::Bitmap() {
  Decode();
  return *bitmap_;
}

void TJPEGImage::Assign(const TGraphic* Source) {
  const auto* jpeg = dynamic_cast<const TJPEGImage*>(Source);
  if (jpeg == nullptr) return TGraphic::Assign(Source);
  if (jpeg == this) return;
  data_ = jpeg->data_;
  Settings = jpeg->Settings;
  KeptBitmap().Keep(std::move(bitmap_));
  Changed();
}

bool TJPEGImage::AssignTo(TGraphic* Destination) const {
  auto* bitmap = dynamic_cast<TBitmap*>(Destination);
  if (bitmap == nullptr) return false;
  // Decoding fills the cache only; the picture itself does not change.
  bitmap->Assign(&const_cast<TJPEGImage*>(this)->Bitmap());
  return true;
}

// The bitmap is stored before decoding starts, so a decode that fails keeps
// what it got so far and is not tried again.
void TJPEGImage::Decode() {
  if (bitmap_) return;
  bitmap_ = std::make_unique<TBitmap>();
  if (!data_) return;
  ReportProgress(TProgressStage::psStarting, 0, false);
  TJPEGDecoder decoder(data_->Data, Settings, *bitmap_, [this](TProgressStage Stage, int Percent, bool RedrawNow) {
    ReportProgress(Stage, Percent, RedrawNow);
  });
  // What a failed decode got is turned upright too, so that it shows the way
  // the picture's size says.
  const int orientation = Settings.AutoRotate ? data_->Orientation : kUprightOrientation;
  try {
    decoder.Decode();
  } catch (...) {
    ApplyOrientation(*bitmap_, orientation);
    throw;
  }
  ApplyOrientation(*bitmap_, orientation);
  ReportProgress(TProgressStage::psEnding, kPercentDone, false);
}

void TJPEGImage::ReportProgress(TProgressStage Stage, int PercentDone, bool RedrawNow) {
  const TRect area{0, 0, bitmap_ ? bitmap_->Width() : 0, bitmap_ ? bitmap_->Height() : 0};
  Progress(this, Stage, static_cast<std::uint8_t>(PercentDone), RedrawNow, area, std::string());
}

void InitializeJPEGUnit() {
  if (unit_references++ > 0) return;
  constexpr int kPaletteScreenBits = 8;
  JPEGDefaults().PixelFormat =
      ScreenInfo().BitsPerPixel <= kPaletteScreenBits ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
  static constexpr const char* kDescription = "JPEG イメージファイル";
  TPicture::RegisterFileFormat("jpeg", kDescription, GraphicClassOf<TJPEGImage>());
  TPicture::RegisterFileFormat("jpg", kDescription, GraphicClassOf<TJPEGImage>());
}

void FinalizeJPEGUnit() {
  if (unit_references == 0 || --unit_references > 0) return;
  KeptBitmap().Release();
  TPicture::UnregisterGraphicClass(GraphicClassOf<TJPEGImage>());
}

void ReleaseKeptJPEGBitmap() { KeptBitmap().Release(); }

void SetJPEGProgressIntervalForTesting(std::chrono::milliseconds Interval) {
  progress_interval = Interval.count() < 0 ? kProgressInterval : Interval;
}

}  // namespace dov
