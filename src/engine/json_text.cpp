/*
 * Builds indented JSON in one string, piece by piece. Values and keys first settle comma, line
 * break and indent through before_value or next_item, then append their own text. open_ has one
 * flag for each open object or array and decides both comma and depth, so each begin needs its
 * matching end, and inside an object key comes before each value.
 */
#include "engine/json_text.hpp"

#include <utility>

#include "engine/text.hpp"

namespace tarvel {

namespace {

#ifdef _WIN32
constexpr std::string_view kNewline = "\r\n";
#else
constexpr std::string_view kNewline = "\n";
#endif

}  // namespace

void JsonText::value(bool flag) {
    before_value();
    out_.append(flag ? "true" : "false");
}

void JsonText::value(std::int64_t number) {
    before_value();
    out_.append(std::to_string(number));
}

void JsonText::value(std::string_view text) {
    before_value();
    append_string(text);
}

void JsonText::document(const nlohmann::ordered_json& json) {
    if (json.is_string()) {
        value(std::string_view(json.get_ref<const std::string&>()));
    } else if (json.is_object()) {
        begin_object();
        for (const auto& [name, item] : json.items()) {
            key(name);
            document(item);
        }
        end_object();
    } else if (json.is_array()) {
        begin_array();
        for (const auto& item : json) document(item);
        end_array();
    } else {
        before_value();
        out_.append(json.dump());  // numbers, booleans and null, as the library writes them
    }
}

void JsonText::begin_object() {
    before_value();
    out_.push_back('{');
    open_.push_back(false);
}

void JsonText::key(std::string_view name) {
    next_item();
    append_string(name);
    out_.append(": ");
    after_key_ = true;
}

void JsonText::end_object() {
    close('}');
}

void JsonText::begin_array() {
    before_value();
    out_.push_back('[');
    open_.push_back(false);
}

void JsonText::end_array() {
    close(']');
}

// A value right after its key stays on the key's line; an array item starts its own, and the
// outermost value gets neither comma nor break.
void JsonText::before_value() {
    if (after_key_) {
        after_key_ = false;
    } else if (!open_.empty()) {
        next_item();
    }
}

void JsonText::next_item() {
    if (open_.back()) out_.push_back(',');
    open_.back() = true;
    // In an array held by an object the stack has two entries, so an item is indented by four
    // spaces.
    out_.append(kNewline).append(2 * open_.size(), ' ');
}

void JsonText::close(char bracket) {
    const bool holds_items = open_.back();
    open_.pop_back();
    // Measured after the pop, so the bracket lines up with the line that opened it; without items
    // it follows at once, as in "[]".
    if (holds_items) out_.append(kNewline).append(2 * open_.size(), ' ');
    out_.push_back(bracket);
}

bool JsonText::value_if_utf8(std::string_view text) {
    const std::size_t size_before = out_.size();
    const bool after_key = after_key_;
    const bool holds_items = !open_.empty() && open_.back();
    before_value();
    if (append_json_string(out_, text)) return true;
    // before_value may already have added a comma and line break and used up the key, so all of it
    // is undone for the caller's next attempt.
    out_.resize(size_before);
    after_key_ = after_key;
    if (!open_.empty()) open_.back() = holds_items;
    return false;
}

void JsonText::append_string(std::string_view text) {
    // The library formats each escape through printf, and a record is mostly long, accented
    // names; text that is not UTF-8 it writes, replacing the bytes, as before.
    if (append_json_string(out_, text)) return;
    // The replace handler matters: by default the library throws on such bytes.
    out_.append(nlohmann::ordered_json(std::string(text))
                    .dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

std::string json_text(const nlohmann::ordered_json& json) {
    JsonText text;
    text.document(json);
    return text.take();
}

}  // namespace tarvel
