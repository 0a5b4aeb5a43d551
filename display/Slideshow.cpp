/*
 * Lists the picture files of one folder and the order to step through them from a given picture.
 * Only regular files whose extension has a registered picture class count. The sorted list from
 * SlideshowPictures is what PicturesAfter's binary search needs.
 */
#include "display/Slideshow.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "imaging/Picture.h"

namespace dov {

std::vector<std::string> SlideshowPictures(const std::string& Folder) {
  std::vector<std::string> pictures;
  if (Folder.empty()) return pictures;
  std::error_code error;
  // The error_code overloads never throw: an unreadable folder, or a failure while stepping,
  // simply ends the loop with what was gathered so far.
  for (std::filesystem::directory_iterator entry(Folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code kind_error;
    // An entry whose type cannot be read reports false and is skipped.
    if (!entry->is_regular_file(kind_error)) continue;
    const std::string name = entry->path().string();
    if (FileFormats().FindPictureClass(ExtractPictureExtension(name)) != nullptr) pictures.push_back(name);
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

std::vector<std::string> PicturesAfter(const std::vector<std::string>& Pictures, const std::string& Current) {
  // Pictures must be sorted. Current need not be in the list: for {a, b, d} and Current c, the
  // order is d, a, b.
  const auto next = std::upper_bound(Pictures.begin(), Pictures.end(), Current);
  std::vector<std::string> order(next, Pictures.end());
  order.insert(order.end(), Pictures.begin(), next);
  std::erase(order, Current);
  return order;
}

}  // namespace dov
