/*
 * Writes JSON text. JsonString turns raw bytes into a quoted literal, checking each UTF-8 sequence
 * and escaping quotes, backslashes and control characters. TJsonObject builds its members into one
 * string: each typed Add formats its value as JSON and passes it to AddRaw, which appends the key
 * and value.
 */
#include "tools/Json.h"

#include <cmath>
#include <cstdio>

namespace dov {

namespace {

// The length of the well-formed UTF-8 sequence at the start of Text, or 0.
std::size_t Utf8SequenceLength(std::string_view Text) {
  // Text must not be empty; JsonString only calls this while Value still has bytes.
  const auto lead = static_cast<unsigned char>(Text[0]);
  std::size_t length = 0;
  unsigned minimum = 0, code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2, minimum = 0x80, code = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, minimum = 0x800, code = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, minimum = 0x10000, code = lead & 0x07;
  else
    return 0;
  // A sequence cut short by the end of Text counts as not UTF-8.
  if (Text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(Text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // Overlong forms fail the minimum: C0 80 decodes to 0, below 0x80, so it answers 0.
  return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

// Bytes that are not UTF-8 (a file name can hold any) become U+FFFD, so the
// output is always valid JSON.
std::string JsonString(std::string_view Value) {
  std::string out = "\"";
  while (!Value.empty()) {
    const std::size_t length = Utf8SequenceLength(Value);
    // Only one byte is dropped, so the next byte starts a fresh check.
    if (length == 0) {
      out += "\\ufffd";
      Value.remove_prefix(1);
      continue;
    }
    const char c = Value[0];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.append(Value.substr(0, length));
        }
    }
    Value.remove_prefix(length);
  }
  return out + "\"";
}

TJsonObject& TJsonObject::AddRaw(std::string_view Key, std::string_view Json) {
  // Members are separated by commas, with none before the first.
  if (!members_.empty()) members_ += ", ";
  members_ += JsonString(Key);
  members_ += ": ";
  members_ += Json;
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view Key, std::string_view Value) { return AddRaw(Key, JsonString(Value)); }
TJsonObject& TJsonObject::Add(std::string_view Key, std::int64_t Value) { return AddRaw(Key, std::to_string(Value)); }
TJsonObject& TJsonObject::Add(std::string_view Key, bool Value) { return AddRaw(Key, Value ? "true" : "false"); }
TJsonObject& TJsonObject::AddNull(std::string_view Key) { return AddRaw(Key, "null"); }

TJsonObject& TJsonObject::Add(std::string_view Key, double Value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(Value)) return AddNull(Key);
  char text[32];
  // %.17g prints enough digits to read back the same double: 0.1 prints as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", Value);
  return AddRaw(Key, text);
}

}  // namespace dov
