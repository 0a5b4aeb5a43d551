// The text of metafile records: the bytes of the "ANSI" records decoded in
// the code page of their font's character set, and UTF-16 text (the wide
// records' strings and face names) as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dov {

// Text bytes of the "ANSI" records in the code page of a font character
// set (0 and unknown sets: Windows-1252; 128: Shift-JIS; 129, 134, 136 and
// the European sets: their code pages; 2, the symbol set: each byte as the
// character of that number), as UTF-16. Bytes the code page does not know
// become U+FFFD. With Sources, each UTF-16 unit's first byte goes there
// (double-byte characters have one advance per byte in the records).
std::u16string DecodeAnsiText(std::span<const std::uint8_t> Bytes, std::uint8_t CharSet,
                              std::vector<std::size_t>* Sources = nullptr);

// Text as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);

}  // namespace dov
