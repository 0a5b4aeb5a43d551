// The text of metafiles: the records' bytes in the code page of their
// font's character set, as UTF-16; UTF-16 as UTF-8; and TMetafileDevice's
// fonts and text output.
#include "imaging/metafile/MetafileText.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileDeviceImpl.h"

namespace dov {
using namespace metafile;

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::uint8_t kAnsiCharSet = 0, kSymbolCharSet = 2;
constexpr std::uint8_t kShiftJisCharSet = 128;

struct TCodePage {
  std::uint8_t CharSet;
  const char* Name;
};

// The character sets of the classic desktop and the code pages behind them.
constexpr std::array<TCodePage, 16> kCodePages{{
    {77, "MACINTOSH"},
    {kShiftJisCharSet, "CP932"},
    {129, "CP949"},
    {130, "JOHAB"},
    {134, "CP936"},
    {136, "CP950"},
    {161, "CP1253"},
    {162, "CP1254"},
    {163, "CP1258"},
    {177, "CP1255"},
    {178, "CP1256"},
    {186, "CP1257"},
    {204, "CP1251"},
    {222, "CP874"},
    {238, "CP1250"},
    {255, "CP437"},
}};

// Windows-1252 differs from Latin-1 in 0x80-0x9F; the five codes it leaves
// free map to the control characters of the same number.
constexpr std::array<char16_t, 32> kWindows1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
constexpr std::uint8_t kWindows1252HighFirst = 0x80;

char16_t Windows1252(std::uint8_t Byte) {
  const std::size_t index = std::size_t(Byte) - kWindows1252HighFirst;
  return index < kWindows1252High.size() ? kWindows1252High[index] : char16_t(Byte);
}

// Lead bytes of the double-byte code pages: the byte after one belongs to
// the same character.
bool IsLeadByte(std::uint8_t CharSet, std::uint8_t Byte) {
  switch (CharSet) {
    case kShiftJisCharSet:
      return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
    case 129:
    case 130:
    case 134:
    case 136:
      return Byte >= 0x81 && Byte <= 0xFE;
    default:
      return false;
  }
}

class TConverter {
 public:
  explicit TConverter(const char* From) : handle_(iconv_open("UTF-16LE", From)) {}
  ~TConverter() {
    if (Usable()) iconv_close(handle_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  bool Usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // One character's bytes as UTF-16 units, or nothing when the code page
  // has no such character.
  bool Convert(std::span<const std::uint8_t> Bytes, std::u16string& Out) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 2> in{};
    std::memcpy(in.data(), Bytes.data(), Bytes.size());
    std::array<char, 16> out{};
    char* in_pointer = in.data();
    char* out_pointer = out.data();
    std::size_t in_left = Bytes.size(), out_left = out.size();
    if (iconv(handle_, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) return false;
    if (in_left != 0) return false;
    for (std::size_t i = 0; i + 1 < out.size() - out_left; i += 2)
      Out.push_back(char16_t(std::uint8_t(out[i]) | std::uint8_t(out[i + 1]) << 8));
    return true;
  }

 private:
  iconv_t handle_;
};

const char* CodePageName(std::uint8_t CharSet) {
  for (const TCodePage& page : kCodePages)
    if (page.CharSet == CharSet) return page.Name;
  return nullptr;
}

// Fonts: a font of height 0 is this many points on the reference device;
// cell heights are turned into em sizes with the canvas's measure of a font
// this large.
constexpr double kDefaultFontPoints = 12;
constexpr double kPointsPerInch = 72;
constexpr double kProbeFontSize = 100;
constexpr double kCellToEmFallback = 1 / 1.2;
constexpr double kTenthsPerDegree = 10;

}  // namespace

std::u16string DecodeAnsiText(std::span<const std::uint8_t> Bytes, std::uint8_t CharSet,
                              std::vector<std::size_t>* Sources) {
  std::u16string text;
  text.reserve(Bytes.size());
  if (Sources != nullptr) Sources->clear();
  const auto note = [&](std::size_t From, std::size_t Units) {
    if (Sources != nullptr) Sources->insert(Sources->end(), Units, From);
  };
  const char* name = CharSet == kAnsiCharSet || CharSet == kSymbolCharSet ? nullptr : CodePageName(CharSet);
  std::optional<TConverter> converter;
  if (name != nullptr) {
    converter.emplace(name);
    if (!converter->Usable()) converter.reset();
  }
  for (std::size_t i = 0; i < Bytes.size();) {
    const std::uint8_t byte = Bytes[i];
    if (!converter) {
      text.push_back(CharSet == kSymbolCharSet ? char16_t(byte) : Windows1252(byte));
      note(i, 1);
      ++i;
      continue;
    }
    const std::size_t length = IsLeadByte(CharSet, byte) && i + 1 < Bytes.size() ? 2 : 1;
    const std::size_t before = text.size();
    if (!converter->Convert(Bytes.subspan(i, length), text) || text.size() == before) {
      text.resize(before);
      text.push_back(kReplacement);
    }
    note(i, text.size() - before);
    i += length;
  }
  return text;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  constexpr char32_t kSurrogateFirst = 0xD800, kLowSurrogateFirst = 0xDC00, kSurrogateEnd = 0xE000;
  constexpr char32_t kReplacement = 0xFFFD;
  std::string utf8;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char32_t code = Text[i];
    if (code >= kSurrogateFirst && code < kLowSurrogateFirst && i + 1 < Text.size() &&
        Text[i + 1] >= kLowSurrogateFirst && Text[i + 1] < kSurrogateEnd) {
      code = 0x10000 + ((code - kSurrogateFirst) << 10) + (Text[++i] - kLowSurrogateFirst);
    } else if (code >= kSurrogateFirst && code < kSurrogateEnd) {
      code = kReplacement;
    }
    if (code < 0x80) {
      utf8 += char(code);
    } else if (code < 0x800) {
      utf8 += char(0xC0 | code >> 6);
      utf8 += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += char(0xE0 | code >> 12);
      utf8 += char(0x80 | (code >> 6 & 0x3F));
      utf8 += char(0x80 | (code & 0x3F));
    } else {
      utf8 += char(0xF0 | code >> 18);
      utf8 += char(0x80 | (code >> 12 & 0x3F));
      utf8 += char(0x80 | (code >> 6 & 0x3F));
      utf8 += char(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// Fonts and text output -------------------------------------------------------

double TMetafileDevice::TImpl::CellToEm(const TFont& Font) {
  const auto found = cell_to_em.find(Font.Face);
  if (found != cell_to_em.end()) return found->second;
  TFont probe = Font;
  probe.Size = kProbeFontSize;
  probe.Angle = 0;
  const TTextExtent extent = canvas.MeasureText(u"x", probe);
  const double cell = extent.Ascent + extent.Descent;
  const double ratio = cell > 0 && std::isfinite(cell) ? kProbeFontSize / cell : kCellToEmFallback;
  cell_to_em.emplace(Font.Face, ratio);
  return ratio;
}

TFont TMetafileDevice::TImpl::MakeFont() {
  const TGdiFont& source = state.Font;
  const TMatrix full = Full();
  TFont font;
  font.Face = source.Face;
  font.Weight = source.Weight;
  font.Italic = source.Italic;
  font.Underline = source.Underline;
  font.StrikeOut = source.StrikeOut;
  // The baseline turns with the escapement and with a turning world
  // transform; a mapping that only mirrors keeps text upright.
  double turn = 0;
  if (full.M12 != 0 || full.M21 != 0) turn = std::atan2(-full.M12, full.M11) * 180 / std::numbers::pi;
  font.Angle = std::fmod(source.Escapement / kTenthsPerDegree + turn, kDegreesPerTurn);
  const double height = std::isfinite(source.Height) ? source.Height : 0;
  if (height == 0) {
    font.Size = kDefaultFontPoints / kPointsPerInch * device_pixels.X / device_millimetres.X * kMillimetresPerInch *
                MeanScale(playback);
  } else {
    font.Size = std::abs(height) * YScale(full);
    // A positive height is the character cell: ascent plus descent.
    if (height > 0) font.Size *= CellToEm(font);
  }
  if (!std::isfinite(font.Size) || font.Size <= 0) font.Size = 0;
  font.Size = std::min(font.Size, std::max(1.0, kMaxPenWidthPerDiagonal * target_diagonal));
  return font;
}

void TMetafileDevice::TextOut(TPointF Point, std::u16string_view Text, std::span<const double> Advances,
                              std::uint32_t Options, const std::optional<std::pair<TPointF, TPointF>>& Rect) {
  TImpl& impl = *impl_;
  // Text has no outline the canvas could give a path.
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  TState& state = impl.state;

  std::optional<TPath> box;
  if (Rect) {
    TPath shape;
    if (AxisAligned(full)) {
      AddRectangle(shape, Normalized(full.Map(Rect->first), full.Map(Rect->second)));
    } else {
      const TRectF logical = Normalized(Rect->first, Rect->second);
      AddRectangle(shape, logical);
      shape.Transform(full);
    }
    if (Sane(shape)) box = std::move(shape);
  }
  if ((Options & kTextOpaque) != 0 && box) impl.FillSolid(*box, state.BkColor);
  if (Text.empty()) return;

  const bool update_position = (state.TextAlign & kTextAlignUpdateCP) != 0;
  const TPointF origin_logical = update_position ? state.Position : Point;
  const TPointF origin = full.Map(origin_logical);
  if (!Sane(origin)) return;

  const TFont font = impl.MakeFont();
  if (font.Size <= 0) return;
  const double x_scale = XScale(full);
  std::vector<double> advances;
  const double extra = state.CharacterExtra * x_scale;
  if (Advances.size() >= Text.size()) {
    advances.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
      const double advance = Advances[i] * x_scale + extra;
      advances.push_back(std::isfinite(advance) ? advance : 0);
    }
  } else if (extra != 0) {
    for (const char16_t character : Text)
      advances.push_back(impl.canvas.MeasureText(std::u16string_view(&character, 1), font).Width + extra);
  }
  const TTextExtent extent = impl.canvas.MeasureText(Text, font);
  double width = extent.Width;
  if (!advances.empty()) {
    width = 0;
    for (const double advance : advances) width += advance;
  }
  if (!std::isfinite(width)) return;

  // Along the baseline and down from it, in canvas pixels.
  const double angle = font.Angle * std::numbers::pi / 180;
  const TPointF along{std::cos(angle), -std::sin(angle)};
  const TPointF down{std::sin(angle), std::cos(angle)};
  double shift_along = 0, shift_down = 0;
  const std::uint32_t horizontal = state.TextAlign & kTextAlignCenter;
  if (horizontal == kTextAlignCenter)
    shift_along = -width / 2;
  else if (horizontal == kTextAlignRight)
    shift_along = -width;
  const std::uint32_t vertical = state.TextAlign & kTextAlignBaseline;
  if (vertical == 0)
    shift_down = extent.Ascent;
  else if (vertical == kTextAlignBottom)
    shift_down = -extent.Descent;
  const TPointF baseline = Add(origin, Add(Scale(along, shift_along), Scale(down, shift_down)));

  if (state.BkMode == kBkOpaque) {
    const TPointF top_left = Add(baseline, Scale(down, -extent.Ascent));
    const std::array<TPointF, 4> corners{
        top_left, Add(top_left, Scale(along, width)),
        Add(Add(top_left, Scale(along, width)), Scale(down, extent.Ascent + extent.Descent)),
        Add(top_left, Scale(down, extent.Ascent + extent.Descent))};
    TPath background;
    AddPolygon(background, corners);
    if (Sane(background)) impl.FillSolid(background, state.BkColor);
  }

  const std::shared_ptr<const TDeviceClip> clip_before = state.Clip;
  if ((Options & kTextClipped) != 0 && box) {
    impl.CombineClip(TPixelRegion::FromPath(*box, TFillRule::frWinding, impl.Surface()), std::nullopt,
                     TFillRule::frWinding, TClipMode::cmAnd);
  }
  if (Sane(baseline) && impl.Visible())
    impl.canvas.DrawText(baseline, Text, font, ResolveColor(state.TextColor), advances);
  if (state.Clip != clip_before) impl.SetClip(clip_before);

  if (update_position && x_scale > 0) {
    const double logical_width = width / x_scale;
    if (horizontal == kTextAlignRight)
      state.Position.X -= logical_width;
    else if (horizontal != kTextAlignCenter)
      state.Position.X += logical_width;
  }
}

}  // namespace dov
