// What a slideshow shows: the files of one folder whose extension a picture
// type is registered for, in name order, one after another and round again.
// The folder is read anew for every change, so files added since join and
// files removed leave.
#pragma once

#include <string>
#include <vector>

namespace dov {

// The picture files directly in Folder (not in its subfolders), by full
// name, in name order; none when the folder cannot be read.
std::vector<std::string> SlideshowPictures(const std::string& Folder);

// The pictures to try, in turn, after Current: those after it in name
// order, then from the first round again; Current itself is not among them.
std::vector<std::string> PicturesAfter(const std::vector<std::string>& Pictures, const std::string& Current);

}  // namespace dov
