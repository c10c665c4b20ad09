#pragma once
// Just enough JSON to read the virtual phone's summary in tests. Strings keep
// the phone's convention: \u00XX is the byte XX.
#include <map>
#include <string>
#include <vector>

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  static bool Parse(const std::string& text, JsonValue& value);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  double Number() const { return number_; }
  const std::string& String() const { return string_; }
  size_t Size() const { return items_.size(); }
  const JsonValue& operator[](size_t index) const;
  const JsonValue& operator[](const std::string& key) const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::Null;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};
