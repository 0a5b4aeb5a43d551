#include "tools/Json.h"

#include <cmath>
#include <cstdio>

namespace dov {

std::string JsonString(std::string_view Value) {
  std::string out = "\"";
  for (const char c : Value) {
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
          out += c;
        }
    }
  }
  return out + "\"";
}

TJsonObject& TJsonObject::AddRaw(std::string_view Key, std::string_view Json) {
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
  if (!std::isfinite(Value)) return AddNull(Key);
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", Value);
  return AddRaw(Key, text);
}

}  // namespace dov
