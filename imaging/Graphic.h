// TGraphic: a picture that can be created empty, load itself from a stream,
// report its size and draw itself into a rectangle of a canvas. Each picture
// type derives from it; TGraphicClass stands for a type in the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "imaging/Types.h"

namespace dov {

class TCanvas;
class TStream;

// A palette entry as bitmaps store it: blue, green, red, 0.
struct TRGBQuad {
  std::uint8_t Blue = 0;
  std::uint8_t Green = 0;
  std::uint8_t Red = 0;
  std::uint8_t Reserved = 0;
  friend bool operator==(TRGBQuad, TRGBQuad) = default;
};

enum class TProgressStage { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

class TGraphic : public TObject {
 public:
  ~TGraphic() override = default;

  virtual void LoadFromStream(TStream& Stream) = 0;
  // Types that cannot write themselves raise EInvalidGraphicOperation.
  virtual void SaveToStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Types whose size is fixed by their data raise EInvalidGraphicOperation.
  virtual void SetWidth(int Value);
  virtual void SetHeight(int Value);

  virtual std::span<const TRGBQuad> Palette() const { return {}; }
  virtual void SetPalette(std::span<const TRGBQuad>) {}

  bool Transparent() const { return transparent_; }
  virtual void SetTransparent(bool Value);

  // Draws the picture into Rect, each type in its own way.
  virtual void Draw(TCanvas& Canvas, const TRect& Rect) = 0;

  // Takes the picture of Source. The default asks Source to assign itself
  // (AssignTo) and raises EConvertError when it cannot.
  virtual void Assign(const TGraphic* Source);
  // Puts this picture into Destination; answers false when it cannot.
  virtual bool AssignTo(TGraphic* Destination) const;

  bool Modified() const { return modified_; }
  void SetModified(bool Value);
  bool PaletteModified() const { return palette_modified_; }
  void SetPaletteModified(bool Value) { palette_modified_ = Value; }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  virtual void Changed();
  // Sets the transparency flag without reporting a change.
  void StoreTransparent(bool Value) { transparent_ = Value; }
  void Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow, const TRect& R,
                const std::string& Msg);

 private:
  bool transparent_ = false;
  bool modified_ = false;
  bool palette_modified_ = false;
};

// A picture type: its class name and how to make an empty picture of it.
struct TGraphicClass {
  const char* ClassName;
  std::unique_ptr<TGraphic> (*Create)();
};

// The one TGraphicClass object of a picture type T (T::kClassName names it).
template <class T>
const TGraphicClass* GraphicClassOf() {
  static const TGraphicClass graphic_class{T::kClassName, [] { return std::unique_ptr<TGraphic>(new T()); }};
  return &graphic_class;
}

}  // namespace dov
