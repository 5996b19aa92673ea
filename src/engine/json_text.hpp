// The text form of the records: 2-space indent, ASCII with \u escapes, no final line break,
// Windows line ends on Windows; written value by value, so that a record naming tens of
// thousands of crates needs no document in memory first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel {

// Values are written in order: inside an object each after its key, inside an array one after
// another. The text is what the JSON library writes for the same document with an indent of two
// and ASCII output.
class JsonText {
  public:
    void value(bool flag);
    void value(std::int64_t number);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }  // not taken for a flag
    // The text as a value when it is UTF-8; else nothing is written, and false given, for the
    // caller to write it in a form of its own.
    [[nodiscard]] bool value_if_utf8(std::string_view text);
    // A whole document, as one value.
    void document(const nlohmann::ordered_json& json);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    // The text written, once every object and array is closed.
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void next_item();
    void close(char bracket);
    void append_string(std::string_view text);

    std::string out_;
    std::vector<bool> open_;  // for each open object or array, whether it holds an item yet
    bool after_key_ = false;
};

std::string json_text(const nlohmann::ordered_json& json);

}  // namespace tarvel
