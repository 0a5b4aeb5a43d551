/*
 * A canvas that draws nothing. Instead it appends each drawing call to Calls, with its arguments,
 * bitmaps made with Assign and the clip in force at that moment. Of filters the record by kind,
 * PathBounds, PathPoints and FigureSizes read paths back, and Describe renders a call as one line
 * of text for test messages.
 */
#include "tests/support/RecordingCanvas.h"

#include <algorithm>
#include <sstream>

namespace dov::test {
namespace {

// A separate bitmap filled by Assign, shared by the recorded call.
std::shared_ptr<const TBitmap> CopyOf(const TBitmap& Bitmap) {
  auto copy = std::make_shared<TBitmap>();
  copy->Assign(&Bitmap);
  return copy;
}

const char* KindName(TRecordingCanvas::TKind Kind) {
  using TKind = TRecordingCanvas::TKind;
  switch (Kind) {
    case TKind::LineTo:
      return "LineTo";
    case TKind::Ellipse:
      return "Ellipse";
    case TKind::StretchDraw:
      return "StretchDraw";
    case TKind::DrawMasked:
      return "DrawMasked";
    case TKind::FillPath:
      return "FillPath";
    case TKind::StrokePath:
      return "StrokePath";
    case TKind::DrawText:
      return "DrawText";
    case TKind::DrawBitmap:
      return "DrawBitmap";
    case TKind::SetClipPath:
      return "SetClipPath";
  }
  // Reached only for values outside the enumerators.
  return "?";
}

}  // namespace

// Every call keeps the clip pointer current when it was made. SetClipPath replaces clip_ with a
// new object, so earlier calls keep their own clip. The returned reference points into Calls and
// is used only before the next Add.
TRecordingCanvas::TCall& TRecordingCanvas::Add(TKind Kind) {
  TCall& call = Calls.emplace_back();
  call.Kind = Kind;
  call.Clip = clip_;
  return call;
}

// Pointers into Calls stay valid only while Calls does not grow.
std::vector<const TRecordingCanvas::TCall*> TRecordingCanvas::Of(TKind Kind) const {
  std::vector<const TCall*> found;
  for (const TCall& call : Calls)
    if (call.Kind == Kind) found.push_back(&call);
  return found;
}

void TRecordingCanvas::LineTo(int X, int Y) {
  TCall& call = Add(TKind::LineTo);
  // From is the pen position before the call, and the pen then moves to the end, so a chain of
  // LineTo calls records joined segments.
  call.From = PenPos();
  call.To = TPoint{X, Y};
  call.Pen = Pen;
  SetPenPos(call.To);
}

void TRecordingCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  TCall& call = Add(TKind::Ellipse);
  call.IntRect = Rect(X1, Y1, X2, Y2);
  call.Pen = Pen;
  call.Brush = Brush;
}

void TRecordingCanvas::StretchDraw(const TRect& Target, const TBitmap& Bitmap) {
  TCall& call = Add(TKind::StretchDraw);
  call.IntRect = Target;
  call.Bitmap = CopyOf(Bitmap);
}

void TRecordingCanvas::DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) {
  TCall& call = Add(TKind::DrawMasked);
  call.To = TPoint{X, Y};
  call.Bitmap = CopyOf(Image);
  call.Mask = CopyOf(Mask);
}

void TRecordingCanvas::FillPath(const TPath& Path, TFillRule Rule, const TFill& Fill) {
  TCall& call = Add(TKind::FillPath);
  call.Path = Path;
  call.Rule = Rule;
  call.Fill = Fill;
}

void TRecordingCanvas::StrokePath(const TPath& Path, const TStroke& Stroke) {
  TCall& call = Add(TKind::StrokePath);
  call.Path = Path;
  call.Stroke = Stroke;
}

void TRecordingCanvas::DrawText(TPointF Origin, std::u16string_view Text, const TFont& Font, TColor Color,
                                std::span<const double> Advances) {
  TCall& call = Add(TKind::DrawText);
  call.Origin = Origin;
  call.Text = std::u16string(Text);
  call.Font = Font;
  call.Color = Color;
  call.Advances.assign(Advances.begin(), Advances.end());
}

TTextExtent TRecordingCanvas::MeasureText(std::u16string_view Text, const TFont& Font) {
  // Metrics come from the font size alone, so layout in tests is predictable, and Measures counts
  // the calls. Five characters at size 10 measure 50 * kAdvanceShare wide.
  ++Measures;
  return TTextExtent{double(Text.size()) * Font.Size * kAdvanceShare, Font.Size * kAscentShare,
                     Font.Size * kDescentShare};
}

void TRecordingCanvas::DrawBitmap(const TBitmap& Bitmap, const TRect& Source, TPointF TopLeft, TPointF TopRight,
                                  TPointF BottomLeft, TRasterOperation Operation) {
  TCall& call = Add(TKind::DrawBitmap);
  call.Bitmap = CopyOf(Bitmap);
  call.Source = Source;
  call.TopLeft = TopLeft;
  call.TopRight = TopRight;
  call.BottomLeft = BottomLeft;
  call.Operation = Operation;
}

void TRecordingCanvas::SetClipPath(const TPath* Clip, TFillRule Rule) {
  // clip_ is replaced before Add so the SetClipPath call records the clip it sets. A null Clip
  // clears it and leaves the call's Path at its default.
  clip_ = Clip == nullptr ? nullptr : std::make_shared<const TClip>(TClip{*Clip, Rule});
  TCall& call = Add(TKind::SetClipPath);
  if (Clip != nullptr) call.Path = *Clip;
  call.Rule = Rule;
}

std::optional<TRectF> PathBounds(const TPath& Path) {
  // Stays empty for a path with no points, such as one holding only Close elements.
  std::optional<TRectF> bounds;
  for (const TPointF point : PathPoints(Path)) {
    if (!bounds) {
      bounds = TRectF{point.X, point.Y, point.X, point.Y};
      continue;
    }
    bounds->Left = std::min(bounds->Left, point.X);
    bounds->Top = std::min(bounds->Top, point.Y);
    bounds->Right = std::max(bounds->Right, point.X);
    bounds->Bottom = std::max(bounds->Bottom, point.Y);
  }
  return bounds;
}

std::vector<TPointF> PathPoints(const TPath& Path) {
  std::vector<TPointF> points;
  for (const TPath::TElement& element : Path.Elements())
    if (element.Kind != TPath::TKind::Close) points.push_back(element.Point);
  return points;
}

std::vector<std::size_t> FigureSizes(const TPath& Path) {
  std::vector<std::size_t> sizes;
  for (const TPath::TElement& element : Path.Elements()) {
    if (element.Kind == TPath::TKind::Close) continue;
    // Each Move opens a figure, and a path that starts without a Move still opens one at its first
    // point: M L L Z M L gives {3, 2}.
    if (element.Kind == TPath::TKind::Move || sizes.empty()) sizes.push_back(0);
    ++sizes.back();
  }
  return sizes;
}

std::string Describe(const TRecordingCanvas::TCall& Call) {
  std::ostringstream text;
  text << KindName(Call.Kind);
  if (Call.Kind == TRecordingCanvas::TKind::FillPath || Call.Kind == TRecordingCanvas::TKind::StrokePath ||
      Call.Kind == TRecordingCanvas::TKind::SetClipPath) {
    text << " [";
    for (const TPath::TElement& element : Call.Path.Elements()) {
      switch (element.Kind) {
        case TPath::TKind::Move:
          text << " M";
          break;
        case TPath::TKind::Line:
          text << " L";
          break;
        case TPath::TKind::Cubic:
          text << " C";
          break;
        case TPath::TKind::Close:
          text << " Z";
          // continue moves on to the next element, so Close prints no coordinates.
          continue;
      }
      text << element.Point.X << ',' << element.Point.Y;
    }
    text << " ]";
  }
  if (Call.Kind == TRecordingCanvas::TKind::FillPath) {
    static constexpr const char* kFillKinds[] = {"solid", "hatch", "pattern"};
    // Fill.Kind indexes the names in enumerator order. Colours print in hex, then the stream
    // returns to decimal for the numbers after.
    text << ' ' << kFillKinds[static_cast<int>(Call.Fill.Kind)] << " colour " << std::hex << Call.Fill.Color
         << std::dec;
  }
  if (Call.Kind == TRecordingCanvas::TKind::StrokePath)
    text << " colour " << std::hex << Call.Stroke.Color << std::dec << " width " << Call.Stroke.Width;
  if (Call.Kind == TRecordingCanvas::TKind::DrawText)
    text << " at " << Call.Origin.X << ',' << Call.Origin.Y << " size " << Call.Font.Size << " angle "
         << Call.Font.Angle << " chars " << Call.Text.size();
  if (Call.Kind == TRecordingCanvas::TKind::DrawBitmap)
    text << " " << Call.TopLeft.X << ',' << Call.TopLeft.Y << " / " << Call.TopRight.X << ',' << Call.TopRight.Y
         << " / " << Call.BottomLeft.X << ',' << Call.BottomLeft.Y;
  if (Call.Kind == TRecordingCanvas::TKind::LineTo)
    text << " " << Call.From.X << ',' << Call.From.Y << " -> " << Call.To.X << ',' << Call.To.Y;
  if (Call.Kind == TRecordingCanvas::TKind::Ellipse)
    text << " " << Call.IntRect.Left << ',' << Call.IntRect.Top << ' ' << Call.IntRect.Right << ','
         << Call.IntRect.Bottom;
  return text.str();
}

}  // namespace dov::test
