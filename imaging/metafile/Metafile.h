// TMetafile: an enhanced (.emf) or old-style placeable (.wmf) metafile. The
// content, not the extension, tells the two kinds apart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Graphic.h"

namespace dov {

class TMetafile : public TGraphic {
 public:
  static constexpr const char* kClassName = "TMetafile";

  const char* ClassName() const override { return kClassName; }

  // Enhanced when more than 100 bytes remain, the first 32-bit word is 1 and
  // the word at byte 40 is " EMF"; otherwise a placeable header with its key
  // and checksum must lead. Raises EInvalidGraphic ("メタファイルが不正です").
  void LoadFromStream(TStream& Stream) override;

  bool Empty() const override { return records_.empty(); }
  // In pixels of the screen (ScreenInfo().PixelsPerInch).
  int Width() const override;
  int Height() const override;
  // Size in hundredths of a millimetre.
  int MMWidth() const { return mm_width_; }
  int MMHeight() const { return mm_height_; }
  void SetWidth(int Value) override;
  void SetHeight(int Value) override;

  bool Enhanced() const { return enhanced_; }
  // Units per inch of a placeable metafile (0 for enhanced ones).
  int Inch() const { return inch_; }
  // The placeable header's box in the metafile's logical units (empty for
  // enhanced ones).
  TRect Bounds() const { return bounds_; }
  // The metafile records: the whole enhanced metafile, or the old-style
  // metafile behind its placeable header.
  std::span<const std::uint8_t> Records() const { return records_; }

  // Plays the records scaled into Rect, whose right and bottom edges are taken
  // one pixel inside. Damaged records end the drawing quietly; the canvas
  // clip is lifted afterwards.
  void Draw(TCanvas& Canvas, const TRect& Rect) override;

  void Assign(const TGraphic* Source) override;

 private:
  std::vector<std::uint8_t> records_;
  bool enhanced_ = false;
  int mm_width_ = 0;
  int mm_height_ = 0;
  int inch_ = 0;
  TRect bounds_;
};

}  // namespace dov
