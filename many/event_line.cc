#include "many/event_line.h"

#include <cstring>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

bool SameKey(const EventField& field, const char* key, int keyLength) {
  return field.keyLength == keyLength &&
         std::memcmp(field.key, key, static_cast<size_t>(keyLength)) == 0;
}

}  // namespace

// The parser's values, as they come, into the fields of one EventLine: it
// stops the parse (returns false) at the first thing a flat event object
// cannot hold.
class EventLineFields final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit EventLineFields(EventLine* event) : event_(event) {}

  bool start_object(std::size_t) override {
    if (depth_ != 0) return false;  // events are flat
    depth_ = 1;
    return true;
  }
  bool end_object() override {
    depth_ = 2;  // closed: nothing may follow
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool key(string_t& text) override {
    if (event_->count_ == EVENT_FIELDS_MAX) return false;
    EventField& field = event_->fields_[event_->count_];
    field = EventField();
    if (!TakeBytes(text, &field.key, &field.keyLength)) return false;
    for (int i = 0; i < event_->count_; ++i) {
      if (SameKey(event_->fields_[i], field.key, field.keyLength)) return false;
    }
    return true;
  }
  bool null() override { return Value(JsonType::kNull); }
  bool boolean(bool value) override { return Value(value ? JsonType::kTrue : JsonType::kFalse); }
  bool number_integer(number_integer_t value) override {
    EventField* field = NewValue(JsonType::kNumber);
    if (field == nullptr) return false;
    field->number = static_cast<double>(value);
    field->integral = true;
    field->integer = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    EventField* field = NewValue(JsonType::kNumber);
    if (field == nullptr) return false;
    field->number = static_cast<double>(value);
    field->integral =
        value <= static_cast<number_unsigned_t>(std::numeric_limits<long long>::max());
    if (field->integral) field->integer = static_cast<long long>(value);
    return true;
  }
  bool number_float(number_float_t value, const string_t& text) override {
    if (text.size() >= static_cast<size_t>(EVENT_NUMBER_SIZE)) return false;
    EventField* field = NewValue(JsonType::kNumber);
    if (field == nullptr) return false;
    field->number = value;
    return true;
  }
  bool string(string_t& text) override {
    EventField* field = NewValue(JsonType::kString);
    return field != nullptr && TakeBytes(text, &field->text, &field->length);
  }

 private:
  // The field a value now completes, of type; null when no key is waiting
  // for one (a value outside the object).
  EventField* NewValue(JsonType type) {
    if (depth_ != 1) return nullptr;
    EventField& field = event_->fields_[event_->count_++];
    field.type = type;
    return &field;
  }
  bool Value(JsonType type) { return NewValue(type) != nullptr; }

  // Appends text, which the parser decoded to UTF-8, to the line's bytes as
  // the bytes the event writer escaped: each code point up to 0xFF is one
  // byte, and any higher one refuses the line. Sets *bytes, *length.
  bool TakeBytes(const std::string& text, const char** bytes, int* length) {
    char* out = event_->bytes_ + event_->used_;
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        out[n++] = static_cast<char>(c);
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
        // U+0080-U+00FF: two bytes, 110000xx 10xxxxxx.
        out[n++] = static_cast<char>(((c & 0x03) << 6) | (text[++i] & 0x3F));
      } else {
        return false;
      }
    }
    *bytes = out;
    *length = n;
    event_->used_ += n;
    return true;
  }

  EventLine* event_;
  int depth_ = 0;  // 0 before the object, 1 inside it, 2 after it
};

int EventLine::Parse(const char* line, int length) {
  used_ = 0;
  count_ = 0;
  if (length < 0 || length >= EVENT_LINE_SIZE) return -1;
  // The writer escapes every byte above 0x7E; a raw one (UTF-8 text the
  // parser would take) is no event. Each decoded byte then takes at least
  // one byte of the line, and the line is shorter than bytes_: no string
  // can overrun it.
  for (int i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(line[i]) > 0x7E) return -1;
  }
  EventLineFields fields(this);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(line, line + length, &fields);
  } catch (const std::exception&) {
    parsed = false;  // out of memory: no event
  }
  if (!parsed) count_ = 0;
  return parsed ? 0 : -1;
}

const EventField* EventLine::Find(const char* key) const {
  const int keyLength = static_cast<int>(std::strlen(key));
  for (int i = 0; i < count_; ++i) {
    if (SameKey(fields_[i], key, keyLength)) return &fields_[i];
  }
  return nullptr;
}

bool EventLine::GetString(const char* key, const char** text, int* length) const {
  const EventField* field = Find(key);
  if (field == nullptr || field->type != JsonType::kString) return false;
  *text = field->text;
  *length = field->length;
  return true;
}

bool EventLine::StringIs(const char* key, const char* value) const {
  const char* text = nullptr;
  int length = 0;
  return GetString(key, &text, &length) && static_cast<size_t>(length) == std::strlen(value) &&
         std::memcmp(text, value, static_cast<size_t>(length)) == 0;
}

bool EventLine::GetInteger(const char* key, long long* value) const {
  const EventField* field = Find(key);
  if (field == nullptr || field->type != JsonType::kNumber || !field->integral) return false;
  *value = field->integer;
  return true;
}

bool EventLine::GetBool(const char* key, bool* value) const {
  const EventField* field = Find(key);
  if (field == nullptr || (field->type != JsonType::kTrue && field->type != JsonType::kFalse)) {
    return false;
  }
  *value = field->type == JsonType::kTrue;
  return true;
}
