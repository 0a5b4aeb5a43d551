// The text of metafile records: the bytes of the "ANSI" records decoded in
// the code page of their font's character set, the codes of the symbol
// fonts as the Unicode characters they stand for, and UTF-16 text (the wide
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

// The classic desktop's symbol fonts: their codes 0x20-0xFF draw pictures
// and signs that Unicode has characters for.
enum class TSymbolFont { sfNone, sfSymbol, sfWingdings, sfWebdings };

// The symbol font a face name names (case does not matter), or sfNone.
TSymbolFont SymbolFontOf(std::string_view Face);

// Text written in a symbol font as the Unicode characters its codes stand
// for: the codes 0x20-0xFF, and the same codes in the private-use form
// U+F020-U+F0FF that wide records store; other units stay as they are, and
// codes the font leaves empty become spaces. Advances, when there is one
// for each unit of Text, are kept in step: a character that takes two
// UTF-16 units advances by its code's advance, its second unit by 0.
std::u16string SymbolFontText(TSymbolFont Font, std::u16string_view Text, std::vector<double>& Advances);

// Text as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);

}  // namespace dov
