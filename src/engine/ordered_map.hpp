// An insertion-ordered map: iteration follows first insertion, and assigning to a key that is
// already present replaces its value in place, keeping its position.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace tarvel {

template <typename Key, typename Value>
class OrderedMap {
  public:
    using value_type = std::pair<const Key, Value>;
    using iterator = typename std::list<value_type>::iterator;
    using const_iterator = typename std::list<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<std::pair<Key, Value>> items) {
        for (const auto& [key, value] : items) set(key, value);
    }
    OrderedMap(const OrderedMap& other) { *this = other; }
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(const OrderedMap& other) {
        if (this == &other) return *this;
        clear();
        for (const auto& [key, value] : other) set(key, value);
        return *this;
    }
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    // Replaces the value of a present key in place; otherwise appends.
    Value& set(const Key& key, Value value) {
        if (auto found = index_.find(KeyRef{&key}); found != index_.end()) {
            found->second->second = std::move(value);
            return found->second->second;
        }
        items_.emplace_back(key, std::move(value));
        index_.emplace(KeyRef{&items_.back().first}, std::prev(items_.end()));
        return items_.back().second;
    }

    // The value of a key, appended default-constructed when absent.
    Value& operator[](const Key& key) {
        if (auto found = index_.find(KeyRef{&key}); found != index_.end()) {
            return found->second->second;
        }
        return set(key, Value{});
    }

    bool contains(const Key& key) const { return index_.count(KeyRef{&key}) != 0; }

    Value* find(const Key& key) {
        auto found = index_.find(KeyRef{&key});
        return found == index_.end() ? nullptr : &found->second->second;
    }
    const Value* find(const Key& key) const {
        auto found = index_.find(KeyRef{&key});
        return found == index_.end() ? nullptr : &found->second->second;
    }

    bool erase(const Key& key) {
        auto found = index_.find(KeyRef{&key});
        if (found == index_.end()) return false;
        const iterator item = found->second;
        index_.erase(found);  // before the key it refers to goes
        items_.erase(item);
        return true;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

    // Room in the index for `count` keys, so that adding them never rebuilds it.
    void reserve(std::size_t count) { index_.reserve(count); }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        return a.items_ == b.items_;
    }

  private:
    // The index refers to the keys in the list, whose nodes stay where they are (also when the
    // map is moved), so that each key is held once.
    struct KeyRef {
        const Key* key;
        friend bool operator==(KeyRef a, KeyRef b) { return *a.key == *b.key; }
    };
    struct KeyRefHash {
        std::size_t operator()(KeyRef ref) const { return std::hash<Key>{}(*ref.key); }
    };

    std::list<value_type> items_;
    std::unordered_map<KeyRef, iterator, KeyRefHash> index_;
};

}  // namespace tarvel
