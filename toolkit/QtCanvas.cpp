#include "toolkit/QtCanvas.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/HugePages.h"
#include "toolkit/SmoothScale.h"
#include "toolkit/WideLine.h"

namespace dov {
namespace {

// The source index sampled for destination index Dest of Count, from Size
// source indices: the one under the destination pixel's centre.
int NearestSource(std::int64_t Dest, std::int64_t Count, std::int64_t Size) {
  return static_cast<int>(std::min<std::int64_t>((2 * Dest + 1) * Size / (2 * Count), Size - 1));
}

// Coordinates further out than this many pixels come from damaged input: the
// primitive is passed over rather than handed to the rasteriser.
constexpr double kMaxCoordinate = 1e7;
// Dashing costs time per dash: outlines longer than this, or that would
// break into more dashes than kMaxDashCount, are drawn solid.
constexpr double kMaxDashedLength = 1e6;
constexpr double kMaxDashCount = 1e6;
// What shapes may cost, so that no single one keeps the canvas busy for
// seconds. The antialiasing rasteriser spends about a microsecond on each
// pixel of outline over the visible area, several where edges criss-cross;
// shapes with more visible outline than this are drawn aliased, which costs
// a fraction of that.
constexpr double kMaxSmoothOutline = 1e5;
// The aliased rasteriser walks every edge over every visible row it
// crosses; shapes that need more steps than this (thousands of long edges
// criss-crossing the picture) come only from damaged or hostile input and
// are passed over.
constexpr double kMaxScanWork = 1e7;
// The classic desktop's miter limit, for strokes that give none usable.
constexpr double kDefaultMiterLimit = 10;
// Qt measures dash patterns in pen widths, but never in less than a pixel.
constexpr double kMinDashUnit = 1;
// Fonts are asked for in whole pixels, at most this many; the painter's
// scale makes up the rest, so fractional and very large sizes keep their
// proportions.
constexpr int kMaxFontPixels = 1024;
// Glyphs are stretched or squeezed along the baseline at most this much.
constexpr double kMaxStretch = 64;
// Bitmaps are reduced before smooth scaling to at most this many source
// pixels per device pixel.
constexpr double kMaxSourcePerDevicePixel = 2;
// The fewest pixels a bitmap may be made into before it is sampled down,
// however small the device.
constexpr double kMinImageBudget = 1 << 20;
// Source pixels kept around the visible part, so the smooth filter sees the
// neighbours of the pixels on the visible edge.
constexpr int kFilterMargin = 2;

constexpr std::array kLineStyles = {Qt::SolidLine,   Qt::DashLine,       Qt::DotLine,
                                    Qt::DashDotLine, Qt::DashDotDotLine, Qt::CustomDashLine};
constexpr std::array kLineCaps = {Qt::RoundCap, Qt::SquareCap, Qt::FlatCap};
// The classic miter join turns into a bevel past the limit; Qt's plain miter
// join would cut the point off instead.
constexpr std::array kLineJoins = {Qt::RoundJoin, Qt::BevelJoin, Qt::SvgMiterJoin};
constexpr std::array kHatchPatterns = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                       Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
constexpr std::array kRasterOps = {QPainter::CompositionMode_SourceOver, QPainter::RasterOp_SourceAndDestination,
                                   QPainter::RasterOp_SourceOrDestination, QPainter::RasterOp_SourceXorDestination};

// Faces the classic desktop's files name most and the installed faces that
// stand in for them: faces with the same metrics, so that text keeps its
// size and its line breaks, and for the symbol fonts (whose codes the
// metafile player turns into Unicode characters) faces that hold those
// characters.
enum class TAverageWidth {
  // The figure in the face's own tables.
  awTable,
  // The average of the lowercase letters and the space, weighted by how
  // often they occur in English: what the older faces' tables hold, where
  // their stand-ins' tables average over many more characters.
  awLowercase,
};
struct TFaceStandIn {
  const char* Face;
  std::array<const char*, 3> StandIns;
  TAverageWidth Average = TAverageWidth::awTable;
  // The named face's character cell in ems, where its stand-in's tables
  // tell another; 0: the stand-in's own.
  double Cell = 0;
};
// The Japanese faces' cell is their em square.
constexpr double kJapaneseCell = 1;
constexpr std::array kFaceStandIns = {
    TFaceStandIn{"Arial", {"Liberation Sans"}, TAverageWidth::awLowercase},
    TFaceStandIn{"Helvetica", {"Liberation Sans"}, TAverageWidth::awLowercase},
    TFaceStandIn{"Times New Roman", {"Liberation Serif"}, TAverageWidth::awLowercase},
    TFaceStandIn{"Times", {"Liberation Serif"}, TAverageWidth::awLowercase},
    TFaceStandIn{"Courier New", {"Liberation Mono"}, TAverageWidth::awLowercase},
    TFaceStandIn{"Courier", {"Liberation Mono"}, TAverageWidth::awLowercase},
    TFaceStandIn{"Calibri", {"Carlito"}},
    TFaceStandIn{"Cambria", {"Caladea"}},
    TFaceStandIn{"MS PGothic", {"IPAPGothic"}, TAverageWidth::awTable, kJapaneseCell},
    TFaceStandIn{"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
                 {"IPAPGothic"},
                 TAverageWidth::awTable,
                 kJapaneseCell},
    TFaceStandIn{"MS Gothic", {"IPAGothic"}, TAverageWidth::awTable, kJapaneseCell},
    TFaceStandIn{"\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
                 {"IPAGothic"},
                 TAverageWidth::awTable,
                 kJapaneseCell},
    TFaceStandIn{"MS PMincho", {"IPAPMincho"}, TAverageWidth::awTable, kJapaneseCell},
    TFaceStandIn{"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE6\x98\x8E\xE6\x9C\x9D",
                 {"IPAPMincho"},
                 TAverageWidth::awTable,
                 kJapaneseCell},
    TFaceStandIn{"MS Mincho", {"IPAMincho"}, TAverageWidth::awTable, kJapaneseCell},
    TFaceStandIn{
        "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D", {"IPAMincho"}, TAverageWidth::awTable, kJapaneseCell},
    // Symbol's Greek and mathematics look best in OpenSymbol and DejaVu
    // Serif; Symbola holds every picture of Wingdings and Webdings.
    TFaceStandIn{"Symbol", {"OpenSymbol", "DejaVu Serif", "Symbola"}},
    TFaceStandIn{"Wingdings", {"Symbola", "OpenSymbol", "DejaVu Sans"}},
    TFaceStandIn{"Webdings", {"Symbola", "OpenSymbol", "DejaVu Sans"}},
};

// The stand-in entry for a face name (case does not matter), or nullptr.
const TFaceStandIn* StandInFor(const std::string& Face) {
  const QString face = QString::fromStdString(Face);
  for (const TFaceStandIn& stand_in : kFaceStandIns)
    if (face.compare(QString::fromUtf8(stand_in.Face), Qt::CaseInsensitive) == 0) return &stand_in;
  return nullptr;
}

// What the classic desktop measures of a face, per em: its character cell
// above and below the baseline, and its average character width.
struct TFaceMetrics {
  double Ascent = 0;
  double Descent = 0;
  double AverageWidth = 0;
};

// Faces are measured at this size; their measures are kept per face.
constexpr int kFaceProbePixels = 256;
// The OS/2 table: the average character width and the Windows ascent and
// descent, in font units.
constexpr int kOs2AverageWidth = 2, kOs2WindowsAscent = 74, kOs2WindowsDescent = 76;
// English letter frequencies per thousand, for the lowercase average width.
constexpr char16_t kLowercaseLetters[] = u"abcdefghijklmnopqrstuvwxyz ";
constexpr std::array<int, 27> kLowercaseWeights = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6,  35, 20, 56,
                                                   56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2,  166};
constexpr double kLowercaseWeightTotal = 1000;

std::uint16_t BigEndian16(const QByteArray& Bytes, int Offset) {
  return std::uint16_t(std::uint8_t(Bytes[Offset]) << 8 | std::uint8_t(Bytes[Offset + 1]));
}

// The cell from the face's Windows ascent and descent (what the classic
// desktop's cell is), else from the ascent and descent Qt reads; the
// average width as Average says, from the table when it has none of its
// own.
TFaceMetrics MeasureFace(const QRawFont& Face, TAverageWidth Average) {
  const double em = Face.pixelSize();
  TFaceMetrics metrics{Face.ascent() / em, Face.descent() / em, 0};
  const QByteArray os2 = Face.fontTable("OS/2");
  const double units = Face.unitsPerEm();
  if (os2.size() >= kOs2WindowsDescent + 2 && units > 0) {
    const double ascent = BigEndian16(os2, kOs2WindowsAscent), descent = BigEndian16(os2, kOs2WindowsDescent);
    if (ascent + descent > 0) metrics = TFaceMetrics{ascent / units, descent / units, 0};
    const auto average = static_cast<std::int16_t>(BigEndian16(os2, kOs2AverageWidth));
    if (Average == TAverageWidth::awTable && average > 0) metrics.AverageWidth = average / units;
  }
  if (metrics.AverageWidth <= 0) {
    const QList<quint32> glyphs = Face.glyphIndexesForString(QString::fromUtf16(kLowercaseLetters));
    const QList<QPointF> advances = Face.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
    double sum = 0;
    for (qsizetype i = 0; i < advances.size() && i < qsizetype(kLowercaseWeights.size()); ++i)
      sum += advances[i].x() * kLowercaseWeights[std::size_t(i)];
    metrics.AverageWidth = sum / kLowercaseWeightTotal / em;
  }
  return metrics;
}

// The measures of the face Qt draws Font with (the first of its families
// that is installed), as the stand-in entry has them.
TFaceMetrics FaceMetrics(const QFont& Font, const TFaceStandIn* StandIn) {
  static QHash<QString, TFaceMetrics> measured;
  QFont probe = Font;
  probe.setPixelSize(kFaceProbePixels);
  probe.setUnderline(false);
  probe.setStrikeOut(false);
  const QString key = probe.key();
  const auto found = measured.constFind(key);
  if (found != measured.constEnd()) return *found;
  const QRawFont face = QRawFont::fromFont(probe);
  TFaceMetrics metrics;
  if (face.isValid() && face.pixelSize() > 0) {
    metrics = MeasureFace(face, StandIn != nullptr ? StandIn->Average : TAverageWidth::awTable);
  } else {
    const QFontMetricsF qt_metrics(probe);
    metrics = TFaceMetrics{qt_metrics.ascent() / kFaceProbePixels, qt_metrics.descent() / kFaceProbePixels,
                           qt_metrics.averageCharWidth() / kFaceProbePixels};
  }
  const double cell = metrics.Ascent + metrics.Descent;
  if (StandIn != nullptr && StandIn->Cell > 0 && cell > 0) {
    metrics.Ascent *= StandIn->Cell / cell;
    metrics.Descent *= StandIn->Cell / cell;
  }
  measured.insert(key, metrics);
  return metrics;
}

template <typename TEnum, typename TValue, std::size_t Size>
TValue FromTable(const std::array<TValue, Size>& Table, TEnum Value) {
  const auto index = static_cast<std::size_t>(Value);
  return index < Size ? Table[index] : Table[0];
}

bool Usable(double Value) { return std::isfinite(Value) && std::abs(Value) <= kMaxCoordinate; }
bool Usable(TPointF Point) { return Usable(Point.X) && Usable(Point.Y); }

bool UsableFont(const TFont& Font) { return Font.Size > 0 && Usable(Font.Size) && std::isfinite(Font.Angle); }

QPointF ToQPointF(TPointF Point) { return QPointF(Point.X, Point.Y); }

// Path as a QPainterPath, or nothing when a point is unusable. A line or
// curve that starts no figure starts one; a curve short of its three points
// is taken as lines.
std::optional<QPainterPath> ToQPainterPath(const TPath& Path, TFillRule Rule) {
  const auto elements = Path.Elements();
  const bool usable = std::ranges::all_of(elements, [](const TPath::TElement& Element) {
    return Element.Kind == TPath::TKind::Close || Usable(Element.Point);
  });
  if (!usable) return std::nullopt;

  QPainterPath path;
  path.setFillRule(Rule == TFillRule::frWinding ? Qt::WindingFill : Qt::OddEvenFill);
  auto is_cubic = [&](std::size_t Index) {
    return Index < elements.size() && elements[Index].Kind == TPath::TKind::Cubic;
  };
  bool in_figure = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const TPath::TElement& element = elements[i];
    if (element.Kind == TPath::TKind::Close) {
      if (in_figure) path.closeSubpath();
    } else if (element.Kind == TPath::TKind::Move || !in_figure) {
      path.moveTo(ToQPointF(element.Point));
      in_figure = true;
    } else if (element.Kind == TPath::TKind::Cubic && is_cubic(i + 1) && is_cubic(i + 2)) {
      path.cubicTo(ToQPointF(element.Point), ToQPointF(elements[i + 1].Point), ToQPointF(elements[i + 2].Point));
      i += 2;
    } else {
      path.lineTo(ToQPointF(element.Point));
    }
  }
  return path;
}

// At least the length of the path's outline: curves are measured along
// their control points.
double OutlineLength(const QPainterPath& Path) {
  double length = 0;
  for (int i = 1; i < Path.elementCount(); ++i) {
    const QPainterPath::Element element = Path.elementAt(i);
    if (element.isMoveTo()) continue;
    const QPainterPath::Element previous = Path.elementAt(i - 1);
    length += std::hypot(element.x - previous.x, element.y - previous.y);
  }
  return length;
}

// The length of the part of the segment From-To inside Area.
double ClippedLength(QPointF From, QPointF To, const QRectF& Area) {
  const double dx = To.x() - From.x();
  const double dy = To.y() - From.y();
  double enter = 0;
  double leave = 1;
  // Narrows [enter, leave] to where Delta * t <= Room holds.
  auto keep = [&](double Delta, double Room) {
    if (Delta == 0) return Room >= 0;
    const double t = Room / Delta;
    if (Delta < 0) enter = std::max(enter, t);
    if (Delta > 0) leave = std::min(leave, t);
    return enter <= leave;
  };
  const bool inside = keep(-dx, From.x() - Area.left()) && keep(dx, Area.right() - From.x()) &&
                      keep(-dy, From.y() - Area.top()) && keep(dy, Area.bottom() - From.y());
  return inside ? (leave - enter) * std::hypot(dx, dy) : 0;
}

// What the rasterisers would spend on a path's edges within an area.
struct TPathCost {
  // Pixels of outline inside the area.
  double VisibleLength = 0;
  // One step per edge and one per row of the area an edge crosses.
  double ScanWork = 0;
};

TPathCost CostOf(const QPainterPath& Path, const QRectF& Area) {
  TPathCost cost;
  for (int i = 1; i < Path.elementCount(); ++i) {
    const QPainterPath::Element element = Path.elementAt(i);
    if (element.isMoveTo()) continue;
    const QPainterPath::Element previous = Path.elementAt(i - 1);
    cost.VisibleLength += ClippedLength(previous, element, Area);
    const double low = std::max(std::min(element.y, previous.y), Area.top());
    const double high = std::min(std::max(element.y, previous.y), Area.bottom());
    cost.ScanWork += 1 + std::max(0.0, high - low);
  }
  return cost;
}

// Custom dash lengths in pixels as a Qt dash pattern in units of Unit: an
// odd list repeats to give dashes and gaps their turns; an unusable list
// gives none.
QList<qreal> DashPattern(std::span<const double> Dashes, double Unit) {
  QList<qreal> pattern;
  const bool usable = std::ranges::all_of(Dashes, [](double Length) { return Usable(Length) && Length >= 0; });
  if (!usable || Dashes.empty()) return pattern;
  const int repeats = Dashes.size() % 2 == 0 ? 1 : 2;
  for (int repeat = 0; repeat < repeats; ++repeat)
    for (double length : Dashes) pattern.push_back(length / Unit);
  return pattern;
}

// Sets the pen's dashes for Stroke, or solid where the dashes are unusable or
// would be too many for an outline of the given length.
void ApplyDashes(QPen& Pen, const TStroke& Stroke, double Unit, double Length) {
  Pen.setStyle(FromTable(kLineStyles, Stroke.Style));
  if (Pen.style() == Qt::CustomDashLine) {
    const QList<qreal> pattern = DashPattern(Stroke.Dashes, Unit);
    if (pattern.empty()) {
      Pen.setStyle(Qt::SolidLine);
    } else {
      Pen.setDashPattern(pattern);
    }
  }
  if (Pen.style() == Qt::SolidLine) return;
  const QList<qreal> pattern = Pen.dashPattern();
  const double period = std::accumulate(pattern.begin(), pattern.end(), 0.0) * Unit;
  if (!(period > 0) || Length > kMaxDashedLength || Length / period > kMaxDashCount) Pen.setStyle(Qt::SolidLine);
}

QPen ToQPen(const TStroke& Stroke, double Length) {
  QPen pen(ToQColor(Stroke.Color));
  // Not greater than 0 also catches a width that is not a number.
  const bool cosmetic = !(Stroke.Width > 0);
  const double width = cosmetic ? 0 : std::min(Stroke.Width, kMaxCoordinate);
  pen.setWidthF(width);
  pen.setCosmetic(cosmetic);
  pen.setCapStyle(FromTable(kLineCaps, Stroke.Cap));
  pen.setJoinStyle(FromTable(kLineJoins, Stroke.Join));
  pen.setMiterLimit(std::isfinite(Stroke.MiterLimit) && Stroke.MiterLimit >= 1 ? Stroke.MiterLimit
                                                                               : kDefaultMiterLimit);
  ApplyDashes(pen, Stroke, std::max(width, kMinDashUnit), Length);
  return pen;
}

// Pixels of the Area part of Bitmap, every Step-th column and row, as an
// opaque image.
QImage ToQImage(const TBitmap& Bitmap, const QRect& Area, QSizeF Step = QSizeF(1, 1)) {
  const int width = std::max(1, static_cast<int>(std::ceil(Area.width() / Step.width())));
  const int height = std::max(1, static_cast<int>(std::ceil(Area.height() / Step.height())));
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  std::vector<int> columns(static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i) columns[i] = std::min(Area.left() + static_cast<int>(i * Step.width()), Area.right());
  const TRowReader reader(Bitmap);
  for (int y = 0; y < height; ++y) {
    const int row = std::min(Area.top() + static_cast<int>(y * Step.height()), Area.bottom());
    reader.Read(row, columns.data(), width, reinterpret_cast<TBGRA*>(image.scanLine(y)));
  }
  return image;
}

// Sets the painter up for the vector calls (antialiased unless told
// otherwise, in device pixels) and puts back what the aliased calls rely on
// when done.
class TVectorDrawing {
 public:
  explicit TVectorDrawing(QPainter& Painter, bool Smooth = true)
      : painter_(Painter),
        hints_(Painter.renderHints()),
        mode_(Painter.compositionMode()),
        transform_(Painter.transform()) {
    painter_.setRenderHint(QPainter::Antialiasing, Smooth);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.resetTransform();
  }
  ~TVectorDrawing() {
    painter_.setTransform(transform_);
    painter_.setCompositionMode(mode_);
    painter_.setRenderHints(painter_.renderHints(), false);
    painter_.setRenderHints(hints_, true);
  }
  TVectorDrawing(const TVectorDrawing&) = delete;
  TVectorDrawing& operator=(const TVectorDrawing&) = delete;

 private:
  QPainter& painter_;
  QPainter::RenderHints hints_;
  QPainter::CompositionMode mode_;
  QTransform transform_;
};

// A font in whole pixels, the scale that brings it to the size asked for,
// the stretch along the baseline that brings it to the width asked for, and
// its face's character cell above and below the baseline (device pixels).
struct TScaledFont {
  QFont Font;
  double Scale = 1;
  double Stretch = 1;
  double Ascent = 0;
  double Descent = 0;
};

TScaledFont ToQFont(const TFont& Font) {
  QFont font = QGuiApplication::font();
  const TFaceStandIn* stand_in = StandInFor(Font.Face);
  if (!Font.Face.empty()) {
    // A missing family falls back to the desktop's default through Qt's own
    // matching; faces with a known stand-in ask for it next.
    QStringList families = {QString::fromStdString(Font.Face)};
    if (stand_in != nullptr)
      for (const char* family : stand_in->StandIns)
        if (family != nullptr) families.push_back(QString::fromLatin1(family));
    font.setFamilies(families);
  }
  const int pixels = std::clamp(static_cast<int>(std::lround(Font.Size)), 1, kMaxFontPixels);
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(Font.Weight > 0 ? Font.Weight : QFont::Normal, 1, 1000)));
  font.setItalic(Font.Italic);
  font.setUnderline(Font.Underline);
  font.setStrikeOut(Font.StrikeOut);
  // Glyphs keep their shapes and advances at every size, so scaling them is
  // exact and a picture drawn small keeps its proportions.
  font.setHintingPreference(QFont::PreferNoHinting);
  const TFaceMetrics face = FaceMetrics(font, stand_in);
  double stretch = 1;
  if (Font.Width > 0 && face.AverageWidth > 0) {
    stretch = Font.Width / (face.AverageWidth * Font.Size);
    stretch = std::isfinite(stretch) ? std::clamp(stretch, 1 / kMaxStretch, kMaxStretch) : 1;
  }
  return TScaledFont{font, Font.Size / pixels, stretch, face.Ascent * Font.Size, face.Descent * Font.Size};
}

QString ToQString(std::u16string_view Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

QColor ToQColor(TColor Color) {
  const TColor rgb = ColorToRGB(Color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QImage StretchNearest(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible) {
  const bool transparent = Bitmap.Transparent() && Bitmap.TransparentColor() != clNone;
  QImage image(Visible.size(), transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return image;

  std::vector<int> columns(static_cast<std::size_t>(Visible.width()));
  for (int i = 0; i < Visible.width(); ++i) columns[i] = NearestSource(Visible.left() + i, DestWidth, Bitmap.Width());

  const TRowReader reader(Bitmap, transparent);
  int previous_row = -1;
  for (int y = 0; y < Visible.height(); ++y) {
    auto* out = reinterpret_cast<TBGRA*>(image.scanLine(y));
    const int row = NearestSource(Visible.top() + y, DestHeight, Bitmap.Height());
    if (row == previous_row) {
      std::memcpy(out, image.constScanLine(y - 1), static_cast<std::size_t>(Visible.width()) * sizeof(TBGRA));
    } else {
      reader.Read(row, columns.data(), Visible.width(), out);
    }
    previous_row = row;
  }
  return image;
}

TQtCanvas::TQtCanvas(QPaintDevice* Device) : device_(Device) { SetDevice(Device); }

void TQtCanvas::SetDevice(QPaintDevice* Device) {
  if (painter_.isActive()) painter_.end();
  device_ = Device;
  painter_.begin(Device);
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  stretch_cache_ = TStretchCache();
}

TQtCanvas::~TQtCanvas() = default;

TRect TQtCanvas::ClipRect() const {
  QRect clip(0, 0, device_->width(), device_->height());
  if (painter_.hasClipping()) clip &= painter_.clipBoundingRect().toAlignedRect();
  return TRect{clip.left(), clip.top(), clip.left() + clip.width(), clip.top() + clip.height()};
}

void TQtCanvas::ApplyPen() {
  painter_.setPen(QPen(ToQColor(Pen.Color), std::max(Pen.Width, 0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

namespace {

// How far beyond a figure's points a pen of Width can touch pixels: half
// the width (round ends and joins), and more for the rounding of aliased
// edges.
int PenOverhang(int Width) { return std::max(Width, 1) / 2 + 2; }

// The pixels a pen of Width can touch around a figure whose points lie
// between the corners A and B.
QRect PenReach(TPoint A, TPoint B, int Width) {
  const int reach = PenOverhang(Width);
  return QRect(QPoint(A.X, A.Y), QPoint(B.X, B.Y)).normalized().adjusted(-reach, -reach, reach, reach);
}

}  // namespace

QRect LineReach(TPoint From, TPoint To, int Width) { return PenReach(From, To, Width); }
QRect EllipseReach(TPoint From, TPoint To, int Width) { return PenReach(From, To, Width); }

QRegion LineArea(TPoint From, TPoint To, int Width) {
  // Bands of about this many rows: a long slanted line then covers a narrow
  // strip instead of its whole bounding box, in few enough rectangles to stay
  // cheap to copy and send.
  constexpr int kBandRows = 16;
  constexpr int kMostBands = 16;
  const int reach = PenOverhang(Width);
  const int top = std::min(From.Y, To.Y) - reach;
  const int rows = std::abs(To.Y - From.Y) + 2 * reach + 1;
  const int bands = std::clamp(rows / kBandRows, 1, kMostBands);
  std::vector<QRect> strips;
  strips.reserve(bands);
  for (int i = 0; i < bands; ++i) {
    const int first_row = top + rows * i / bands;
    const int last_row = top + rows * (i + 1) / bands - 1;
    // The pixels of these rows lie within reach of the line's points whose
    // height is within reach of them.
    double left = std::min(From.X, To.X);
    double right = std::max(From.X, To.X);
    if (From.Y != To.Y) {
      const auto x_at = [&](int Y) {
        const double share = std::clamp(double(Y - From.Y) / (To.Y - From.Y), 0.0, 1.0);
        return From.X + (To.X - From.X) * share;
      };
      const double a = x_at(first_row - reach);
      const double b = x_at(last_row + reach);
      left = std::min(a, b);
      right = std::max(a, b);
    }
    strips.emplace_back(QPoint(int(std::floor(left)) - reach, first_row),
                        QPoint(int(std::ceil(right)) + reach, last_row));
  }
  // One strip a band, bands top to bottom: the form a region keeps itself in.
  QRegion area;
  area.setRects(strips.data(), int(strips.size()));
  return area;
}

QRegion ShapeArea(const TShapeRecorder::TShape& Shape) {
  return Shape.IsEllipse ? QRegion(Shape.Reach) : LineArea(Shape.From, Shape.To, Shape.PenWidth);
}

QImage WindowSizedImage(QSize Size) {
  const qsizetype row_bytes = qsizetype{Size.width()} * 4;
  const std::size_t bytes = static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(Size.height());
  if (bytes < kHugePageBytes) return QImage(Size, QImage::Format_RGB32);
  const std::size_t whole_pages = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* pixels = std::aligned_alloc(kHugePageBytes, whole_pages);
  if (pixels == nullptr) return QImage(Size, QImage::Format_RGB32);
  AdviseHugePages(pixels, whole_pages);
  return QImage(static_cast<uchar*>(pixels), Size.width(), Size.height(), row_bytes, QImage::Format_RGB32, std::free,
                pixels);
}

void DrawShapes(TCanvas& Canvas, std::span<const TShapeRecorder::TShape> Shapes) {
  for (const TShapeRecorder::TShape& shape : Shapes) {
    Canvas.Pen.Width = shape.PenWidth;
    Canvas.Pen.Color = shape.PenColor;
    Canvas.Brush.Style = shape.BrushStyle;
    Canvas.Brush.Color = shape.BrushColor;
    if (shape.IsEllipse) {
      Canvas.Ellipse(shape.From.X, shape.From.Y, shape.To.X, shape.To.Y);
    } else {
      Canvas.MoveTo(shape.From.X, shape.From.Y);
      Canvas.LineTo(shape.To.X, shape.To.Y);
    }
  }
}

void TShapeRecorder::LineTo(int X, int Y) {
  const TPoint to{X, Y};
  shapes_.push_back(
      TShape{false, PenPos(), to, Pen.Width, Pen.Color, Brush.Style, Brush.Color, LineReach(PenPos(), to, Pen.Width)});
  SetPenPos(to);
}

void TShapeRecorder::Ellipse(int X1, int Y1, int X2, int Y2) {
  const TPoint from{X1, Y1};
  const TPoint to{X2, Y2};
  shapes_.push_back(
      TShape{true, from, to, Pen.Width, Pen.Color, Brush.Style, Brush.Color, EllipseReach(from, to, Pen.Width)});
}

void TQtCanvas::LimitShapesTo(std::optional<QRegion> Area) {
  shape_limit_ = std::move(Area);
  if (shape_limit_) {
    painter_.setClipRegion(*shape_limit_);
  } else {
    painter_.setClipping(false);
  }
}

void TQtCanvas::LineTo(int X, int Y) {
  const TPoint from = PenPos();
  const QRect reach = LineReach(from, TPoint{X, Y}, Pen.Width);
  SetPenPos(TPoint{X, Y});
  if (shape_limit_ && !shape_limit_->intersects(reach)) return;
  drawn_area_.push_back(reach);
  // Wide lines on an image are drawn by our own filler; QPainter strokes
  // them through its general path machinery, which a clock ticking every
  // second pays for again and again.
  auto* image = device_->devType() == QInternal::Image ? static_cast<QImage*>(device_) : nullptr;
  if (Pen.Width >= 2 && image != nullptr && CanFillWideLines(*image) && (shape_limit_ || !painter_.hasClipping()) &&
      painter_.compositionMode() == QPainter::CompositionMode_SourceOver && painter_.transform().isIdentity()) {
    FillWideLine(*image, from, TPoint{X, Y}, Pen.Width, ToQColor(Pen.Color).rgb(),
                 shape_limit_ ? *shape_limit_ : QRegion(image->rect()));
    return;
  }
  ApplyPen();
  painter_.drawLine(from.X, from.Y, X, Y);
}

void TQtCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  const int width = std::abs(X2 - X1);
  const int height = std::abs(Y2 - Y1);
  const QPoint corner(std::min(X1, X2), std::min(Y1, Y2));
  const QRect reach = EllipseReach(TPoint{X1, Y1}, TPoint{X2, Y2}, Pen.Width);
  if (shape_limit_ && !shape_limit_->intersects(reach)) return;
  if (const TEllipseSprite* sprite = EllipseSprite(width, height)) {
    painter_.drawImage(corner - QPoint(sprite->Margin, sprite->Margin), sprite->Image);
  } else {
    DrawEllipse(painter_, corner, width, height);
  }
  drawn_area_.push_back(reach);
}

const TQtCanvas::TEllipseSprite* TQtCanvas::EllipseSprite(int Width, int Height) {
  constexpr int kMaxSpriteSide = 256;  // larger ellipses are drawn directly, and are rare
  if (std::max(Width, Height) > kMaxSpriteSide) return nullptr;
  TEllipseSprite& sprite = ellipse_sprite_;
  const TEllipseSprite wanted{
      Width, Height, Pen.Width, Pen.Color, Brush.Style, Brush.Color, PenOverhang(Pen.Width), QImage()};
  if (!sprite.Image.isNull() && sprite.SameShapeAs(wanted)) return &sprite;
  sprite = wanted;
  sprite.Image = QImage(Width + 2 * sprite.Margin, Height + 2 * sprite.Margin, QImage::Format_ARGB32_Premultiplied);
  if (sprite.Image.isNull()) return nullptr;
  sprite.Image.fill(Qt::transparent);
  QPainter painter(&sprite.Image);
  DrawEllipse(painter, QPoint(sprite.Margin, sprite.Margin), Width, Height);
  return &sprite;
}

void TQtCanvas::DrawEllipse(QPainter& Painter, QPoint Corner, int Width, int Height) {
  Painter.setRenderHint(QPainter::Antialiasing, false);
  Painter.setPen(QPen(ToQColor(Pen.Color), std::max(Pen.Width, 0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  Painter.setBrush(Brush.Style == TBrushStyle::bsSolid ? QBrush(ToQColor(Brush.Color)) : QBrush(Qt::NoBrush));
  // The rectangle's right and bottom edges lie outside the ellipse; an aliased
  // outline covers the far edges of the rectangle it is given, so that is one
  // pixel smaller.
  Painter.drawEllipse(QRectF(Corner.x(), Corner.y(), Width - 1, Height - 1));
}

QRect TQtCanvas::VisiblePart(const TRect& Rect) const {
  const TRect clip = ClipRect();
  const QRect target(Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
  return target.intersected(QRect(clip.Left, clip.Top, clip.Width(), clip.Height()));
}

void TQtCanvas::StretchDraw(const TRect& Rect, const TBitmap& Bitmap) {
  if (Bitmap.Empty() || Rect.IsEmpty()) return;
  const QRect visible = VisiblePart(Rect);
  if (visible.isEmpty()) return;

  TStretchCache& cache = stretch_cache_;
  if (cache.ContentStamp != Bitmap.ContentStamp() || cache.Rect != Rect || cache.Visible != visible ||
      cache.Smooth != SmoothScaling) {
    const QRect part = visible.translated(-Rect.Left, -Rect.Top);
    cache.Image = SmoothScaling ? StretchSmooth(Bitmap, Rect.Width(), Rect.Height(), part)
                                : StretchNearest(Bitmap, Rect.Width(), Rect.Height(), part);
    cache.ContentStamp = Bitmap.ContentStamp();
    cache.Rect = Rect;
    cache.Visible = visible;
    cache.Smooth = SmoothScaling;
  }
  painter_.drawImage(visible.topLeft(), cache.Image);
}

void TQtCanvas::DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) {
  if (Image.Empty()) return;
  QImage image(Image.Width(), Image.Height(), QImage::Format_ARGB32);
  if (image.isNull()) return;
  const TRowReader reader(Image);
  const bool mask_fits =
      Mask.PixelFormat() == TPixelFormat::pf8bit && Mask.Width() >= Image.Width() && Mask.Height() >= Image.Height();
  for (int y = 0; y < Image.Height(); ++y) {
    auto* out = reinterpret_cast<TBGRA*>(image.scanLine(y));
    reader.Read(y, nullptr, Image.Width(), out);
    if (!mask_fits) continue;
    const std::uint8_t* mask = Mask.ScanLine(y);
    for (int x = 0; x < Image.Width(); ++x) out[x] = (out[x] & 0x00FFFFFFu) | TBGRA(255 - mask[x]) << 24;
  }
  painter_.drawImage(QPoint(X, Y), image);
}

QRectF TQtCanvas::VisibleArea(double Reach) const {
  const TRect clip = ClipRect();
  return QRectF(clip.Left, clip.Top, clip.Width(), clip.Height()).adjusted(-Reach, -Reach, Reach, Reach);
}

TQtCanvas::TRendering TQtCanvas::RenderingFor(const QPainterPath& Path, const QRectF& Area, double Sides) {
  const TPathCost cost = CostOf(Path, Area);
  if (cost.ScanWork * Sides > kMaxScanWork) return TRendering::rNone;
  return cost.VisibleLength * Sides > kMaxSmoothOutline ? TRendering::rAliased : TRendering::rSmooth;
}

void TQtCanvas::FillPath(const TPath& Path, TFillRule Rule, const TFill& Fill) {
  const std::optional<QPainterPath> path = ToQPainterPath(Path, Rule);
  if (!path || path->isEmpty()) return;
  const TRendering rendering = RenderingFor(*path, VisibleArea(0), 1);
  if (rendering == TRendering::rNone) return;
  TVectorDrawing drawing(painter_, rendering == TRendering::rSmooth);
  CombineAs(Fill.Operation);
  if (Fill.Kind == TFill::TKind::fkHatch && Fill.OpaqueBackground)
    painter_.fillPath(*path, QBrush(ToQColor(Fill.Background)));
  painter_.fillPath(*path, ToQBrush(Fill));
}

QBrush TQtCanvas::ToQBrush(const TFill& Fill) {
  switch (Fill.Kind) {
    case TFill::TKind::fkHatch:
      return QBrush(ToQColor(Fill.Color), FromTable(kHatchPatterns, Fill.Hatch));
    case TFill::TKind::fkPattern:
      if (!Fill.Pattern || Fill.Pattern->Empty()) return QBrush(Qt::NoBrush);
      if (pattern_cache_.ContentStamp != Fill.Pattern->ContentStamp() || pattern_cache_.Image.isNull()) {
        pattern_cache_.Image = ToQImage(*Fill.Pattern, QRect(0, 0, Fill.Pattern->Width(), Fill.Pattern->Height()));
        pattern_cache_.ContentStamp = Fill.Pattern->ContentStamp();
      }
      // The painter is untransformed, so the tiles start at the device origin.
      return QBrush(pattern_cache_.Image);
    case TFill::TKind::fkSolid:
      break;
  }
  return QBrush(ToQColor(Fill.Color));
}

void TQtCanvas::StrokePath(const TPath& Path, const TStroke& Stroke) {
  const std::optional<QPainterPath> path = ToQPainterPath(Path, TFillRule::frAlternate);
  if (!path || path->isEmpty()) return;
  const QPen pen = ToQPen(Stroke, OutlineLength(*path));
  // The outline runs along both sides of the path, up to half the width off
  // it (more at miter joins).
  const double reach = pen.widthF() / 2 * (pen.joinStyle() == Qt::SvgMiterJoin ? pen.miterLimit() : 1) + 1;
  const TRendering rendering = RenderingFor(*path, VisibleArea(reach), 2);
  if (rendering == TRendering::rNone) return;
  TVectorDrawing drawing(painter_, rendering == TRendering::rSmooth);
  CombineAs(Stroke.Operation);
  painter_.strokePath(*path, pen);
}

QFont QtFontFor(const TFont& Font) { return ToQFont(Font).Font; }

void TQtCanvas::DrawText(TPointF Origin, std::u16string_view Text, const TFont& Font, TColor Color,
                         std::span<const double> Advances) {
  if (Text.empty() || !Usable(Origin) || !UsableFont(Font)) return;
  TScaledFont scaled = ToQFont(Font);
  // Font space: the baseline runs along X from the origin, in the font's
  // whole pixels.
  QTransform font_to_device;
  font_to_device.translate(Origin.X, Origin.Y);
  font_to_device.rotate(-Font.Angle);
  // Glyphs are stretched along the baseline to the width asked for.
  const double along = scaled.Scale * scaled.Stretch;
  font_to_device.scale(along, scaled.Scale);
  const TRect clip = ClipRect();
  const QRectF visible = font_to_device.inverted().mapRect(QRectF(clip.Left, clip.Top, clip.Width(), clip.Height()));

  TVectorDrawing drawing(painter_);
  painter_.setTransform(font_to_device);
  painter_.setPen(ToQColor(Color));
  if (Advances.empty()) {
    painter_.setFont(scaled.Font);
    painter_.drawText(QPointF(0, 0), ToQString(Text));
    return;
  }

  // Character by character (a character being what the reader sees as one:
  // a letter with its accents, a pair of surrogates); the lines under or
  // through the text run across all the advances in one piece.
  scaled.Font.setUnderline(false);
  scaled.Font.setStrikeOut(false);
  painter_.setFont(scaled.Font);
  const QFontMetricsF metrics(scaled.Font, device_);
  // Characters that start further than this from the visible area cannot
  // reach it, however long text records are.
  const double reach = 2 * (scaled.Font.pixelSize() + metrics.maxWidth());
  const QRectF reachable = visible.adjusted(-reach, -reach, reach, reach);
  const QString text = ToQString(Text);
  const auto given = static_cast<qsizetype>(Advances.size());
  // The advance of the code units From..To in device pixels: the given ones,
  // then the font's own.
  auto advance_of = [&](qsizetype From, qsizetype To) {
    double advance = 0;
    for (qsizetype k = From; k < std::min(To, given); ++k) advance += Advances[std::size_t(k)];
    const qsizetype own = std::max(From, given);
    if (own < To) advance += metrics.horizontalAdvance(text.mid(own, To - own)) * along;
    return advance;
  };
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  auto next_boundary = [&] {
    const qsizetype next = characters.toNextBoundary();
    return next < 0 ? text.size() : next;
  };
  double x = 0;  // device pixels along the baseline
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = next_boundary();
    const double advance = advance_of(start, end);
    // Characters given no advance of their own sit on this one: the later
    // letters of a ligature, accents stored apart. Drawn with it, the font
    // joins them as it would.
    while (end < std::min(text.size(), given)) {
      const qsizetype next = next_boundary();
      if (advance_of(end, next) != 0) {
        characters.setPosition(end);
        break;
      }
      end = next;
    }
    const QPointF at(x / along, 0);
    if (reachable.contains(at)) painter_.drawText(at, text.mid(start, end - start));
    x += advance;
    start = end;
    if (!Usable(x)) return;
  }
  DrawTextLines(Font, metrics, x / along);
}

void TQtCanvas::DrawTextLines(const TFont& Font, const QFontMetricsF& Metrics, double Width) {
  const double thickness = std::max(Metrics.lineWidth(), 1.0);
  const QBrush ink(painter_.pen().color());
  const double left = std::min(0.0, Width);
  if (Font.Underline)
    painter_.fillRect(QRectF(left, Metrics.underlinePos() - thickness / 2, std::abs(Width), thickness), ink);
  if (Font.StrikeOut)
    painter_.fillRect(QRectF(left, -Metrics.strikeOutPos() - thickness / 2, std::abs(Width), thickness), ink);
}

TTextExtent TQtCanvas::MeasureText(std::u16string_view Text, const TFont& Font) {
  if (!UsableFont(Font)) return {};
  const TScaledFont scaled = ToQFont(Font);
  const QFontMetricsF metrics(scaled.Font, device_);
  return TTextExtent{metrics.horizontalAdvance(ToQString(Text)) * scaled.Scale * scaled.Stretch, scaled.Ascent,
                     scaled.Descent};
}

void TQtCanvas::CombineAs(TRasterOperation Operation) {
  if (Operation == TRasterOperation::roCopy || !CanCombineRasterOps()) return;
  // Raster operations combine whole pixels: no blended edges.
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setCompositionMode(FromTable(kRasterOps, Operation));
}

bool TQtCanvas::CanCombineRasterOps() const { return dynamic_cast<QImage*>(device_) != nullptr; }

void TQtCanvas::DrawBitmap(const TBitmap& Bitmap, const TRect& Source, TPointF TopLeft, TPointF TopRight,
                           TPointF BottomLeft, TRasterOperation Operation) {
  if (Bitmap.Empty() || !Usable(TopLeft) || !Usable(TopRight) || !Usable(BottomLeft)) return;
  const double source_width = double(Source.Right) - Source.Left;
  const double source_height = double(Source.Bottom) - Source.Top;
  if (source_width == 0 || source_height == 0) return;

  // Bitmap pixel coordinates to the device: the source rectangle's corners
  // go to the given ones, also when the rectangle is given mirrored.
  const double m11 = (TopRight.X - TopLeft.X) / source_width;
  const double m12 = (TopRight.Y - TopLeft.Y) / source_width;
  const double m21 = (BottomLeft.X - TopLeft.X) / source_height;
  const double m22 = (BottomLeft.Y - TopLeft.Y) / source_height;
  const QTransform to_device(m11, m12, m21, m22, TopLeft.X - Source.Left * m11 - Source.Top * m21,
                             TopLeft.Y - Source.Left * m12 - Source.Top * m22);
  if (!to_device.isInvertible()) return;

  // Only the part of the source that is in the bitmap and can be seen.
  const int left = std::clamp(std::min(Source.Left, Source.Right), 0, Bitmap.Width());
  const int top = std::clamp(std::min(Source.Top, Source.Bottom), 0, Bitmap.Height());
  const QRectF in_bitmap(left, top, std::clamp(std::max(Source.Left, Source.Right), 0, Bitmap.Width()) - left,
                         std::clamp(std::max(Source.Top, Source.Bottom), 0, Bitmap.Height()) - top);
  const TRect clip = ClipRect();
  const QRectF seen = to_device.inverted()
                          .mapRect(QRectF(clip.Left, clip.Top, clip.Width(), clip.Height()))
                          .adjusted(-kFilterMargin, -kFilterMargin, kFilterMargin, kFilterMargin);
  const QRect area = (in_bitmap & seen).toAlignedRect() & in_bitmap.toRect();
  if (area.isEmpty()) return;

  // A source much larger than its place on the device is sampled down first,
  // and never made into more than a few times the device's pixels.
  QSizeF step(std::max(1.0, 1 / (kMaxSourcePerDevicePixel * std::hypot(m11, m12))),
              std::max(1.0, 1 / (kMaxSourcePerDevicePixel * std::hypot(m21, m22))));
  const double pixels = (area.width() / step.width()) * (area.height() / step.height());
  const double budget =
      std::max(kMinImageBudget, kMaxSourcePerDevicePixel * kMaxSourcePerDevicePixel * clip.Width() * clip.Height());
  if (pixels > budget) step *= std::sqrt(pixels / budget);
  const QImage image = ToQImage(Bitmap, area, step);
  if (image.isNull()) return;

  TVectorDrawing drawing(painter_);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  if (CanCombineRasterOps()) painter_.setCompositionMode(FromTable(kRasterOps, Operation));
  const QTransform image_to_source =
      QTransform::fromScale(double(area.width()) / image.width(), double(area.height()) / image.height()) *
      QTransform::fromTranslate(area.left(), area.top());
  painter_.setTransform(image_to_source * to_device);
  painter_.drawImage(QPointF(0, 0), image);
}

void TQtCanvas::SetClipPath(const TPath* Clip, TFillRule Rule) {
  if (Clip == nullptr) {
    painter_.setClipping(false);
    return;
  }
  const std::optional<QPainterPath> path = ToQPainterPath(*Clip, Rule);
  if (!path) return;
  // Over the whole surface, not the current clip: the new clip replaces it.
  const TRendering rendering = RenderingFor(*path, QRectF(0, 0, device_->width(), device_->height()), 1);
  if (rendering == TRendering::rNone) return;
  TVectorDrawing drawing(painter_, rendering == TRendering::rSmooth);
  painter_.setClipPath(*path, Qt::ReplaceClip);
}

}  // namespace dov
