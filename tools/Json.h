// A JSON object written one member at a time, in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dov {

class TJsonObject {
 public:
  TJsonObject& Add(std::string_view Key, std::string_view Value);
  TJsonObject& Add(std::string_view Key, const char* Value) { return Add(Key, std::string_view(Value)); }
  TJsonObject& Add(std::string_view Key, std::int64_t Value);
  TJsonObject& Add(std::string_view Key, int Value) { return Add(Key, std::int64_t{Value}); }
  TJsonObject& Add(std::string_view Key, bool Value);
  TJsonObject& Add(std::string_view Key, double Value);
  TJsonObject& AddNull(std::string_view Key);
  // The object's text, without a line break.
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  TJsonObject& AddRaw(std::string_view Key, std::string_view Json);
  std::string members_;
};

// Value as a JSON string literal, quotes included.
std::string JsonString(std::string_view Value);

}  // namespace dov
