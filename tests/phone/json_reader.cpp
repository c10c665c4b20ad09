/*
 * Parses a JSON text in one forward pass by recursive descent, then serves lookups in the
 * resulting tree. The parsing steps share one position and report failure by returning false,
 * which ends the whole parse. Value picks the form by the first character, and arrays and objects
 * call it again for what they hold. Lookups that miss yield a shared null value, so chained
 * indexing needs no checks between steps.
 */
#include "tests/phone/json_reader.h"

#include <cstdlib>

namespace {
const JsonValue NULL_VALUE;
}

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  bool Value(JsonValue& v) {
    Space();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    if (c == '"') {
      v.kind_ = JsonValue::Kind::String;
      return String(v.string_);
    }
    if (Word("null")) return true;
    bool truth = Word("true");
    if (truth || Word("false")) {
      v.kind_ = JsonValue::Kind::Bool;
      v.number_ = truth ? 1 : 0;
      return true;
    }
    char* end = nullptr;
    v.number_ = std::strtod(text_.c_str() + pos_, &end);
    // strtod leaves end at the start when it finds no number. For "-2.5]" it stops 4 characters
    // on, and pos_ moves to the bracket.
    if (end == text_.c_str() + pos_) return false;
    v.kind_ = JsonValue::Kind::Number;
    pos_ = static_cast<size_t>(end - text_.c_str());
    return true;
  }

  bool AtEnd() {
    Space();
    return pos_ == text_.size();
  }

 private:
  // Held by reference, so the text must outlive the parser.
  const std::string& text_;
  size_t pos_ = 0;

  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Word(const char* word) {
    std::string w = word;
    // A rest shorter than the word compares unequal. pos_ must not be past the end, or compare
    // throws.
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      if (e == 'u') {
        if (pos_ + 4 > text_.size()) return false;
        unsigned long code = std::strtoul(text_.substr(pos_, 4).c_str(), nullptr, 16);
        if (code > 0xFF) return false;
        out += static_cast<char>(code);
        pos_ += 4;
      } else {
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
    }
    // The loop stops at a quote or at the end, so this fails only for an unterminated string.
    return Take('"');
  }
  bool Array(JsonValue& v) {
    v.kind_ = JsonValue::Kind::Array;
    Take('[');
    // Handled first because the loop demands a value after the bracket and after each comma:
    // "[1,]" fails.
    if (Take(']')) return true;
    do {
      v.items_.emplace_back();
      if (!Value(v.items_.back())) return false;
    } while (Take(','));
    return Take(']');
  }
  bool Object(JsonValue& v) {
    v.kind_ = JsonValue::Kind::Object;
    Take('{');
    if (Take('}')) return true;
    do {
      std::string key;
      Space();
      if (!String(key) || !Take(':') || !Value(v.members_[key])) return false;
    } while (Take(','));
    return Take('}');
  }
};

bool JsonValue::Parse(const std::string& text, JsonValue& value) {
  JsonParser parser(text);
  // Clears what an earlier parse left in value; after a failure it may hold a partial tree.
  value = JsonValue();
  return parser.Value(value) && parser.AtEnd();
}

const JsonValue& JsonValue::operator[](size_t index) const {
  return index < items_.size() ? items_[index] : NULL_VALUE;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  auto it = members_.find(key);
  return it != members_.end() ? it->second : NULL_VALUE;
}
