// An insertion-ordered map: iteration follows first insertion, and assigning to a key that is
// already present replaces its value in place, keeping its position.
#pragma once

#include <cstddef>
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
        if (auto found = index_.find(key); found != index_.end()) {
            found->second->second = std::move(value);
            return found->second->second;
        }
        items_.emplace_back(key, std::move(value));
        index_.emplace(key, std::prev(items_.end()));
        return items_.back().second;
    }

    // The value of a key, appended default-constructed when absent.
    Value& operator[](const Key& key) {
        if (auto found = index_.find(key); found != index_.end()) return found->second->second;
        return set(key, Value{});
    }

    bool contains(const Key& key) const { return index_.count(key) != 0; }

    Value* find(const Key& key) {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    const Value* find(const Key& key) const {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }

    bool erase(const Key& key) {
        auto found = index_.find(key);
        if (found == index_.end()) return false;
        items_.erase(found->second);
        index_.erase(found);
        return true;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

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
    std::list<value_type> items_;
    std::unordered_map<Key, iterator> index_;
};

}  // namespace tarvel
