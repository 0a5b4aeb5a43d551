/*
 * Keeps one process-wide TScreenInfo, made with its defaults on first use and replaced whole by
 * SetScreenInfo.
 */
#include "imaging/Screen.h"

namespace dov {
namespace {
TScreenInfo& CurrentScreenInfo() {
  static TScreenInfo info;
  return info;
}
}  // namespace

const TScreenInfo& ScreenInfo() { return CurrentScreenInfo(); }
void SetScreenInfo(const TScreenInfo& Info) { CurrentScreenInfo() = Info; }

}  // namespace dov
