// An insertion-ordered map: iteration follows first insertion, and assigning to a key that is
// already present replaces its value in place, keeping its position.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <utility>
#include <vector>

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
        const std::size_t hash = hash_of(key);
        if (const std::size_t at = index_of(key, hash); at != kAbsent) {
            return slots_[at].item->second = std::move(value);
        }
        // Room first, so that a failure leaves the map as it was.
        if (items_.size() + 1 > capacity()) rebuild(items_.size() + 1);
        items_.emplace_back(key, std::move(value));
        place({hash, std::prev(items_.end())});
        return items_.back().second;
    }

    // The value of a key, appended default-constructed when absent.
    Value& operator[](const Key& key) {
        if (Value* value = find(key)) return *value;
        return set(key, Value{});
    }

    bool contains(const Key& key) const { return find(key) != nullptr; }

    Value* find(const Key& key) {
        const std::size_t at = index_of(key, hash_of(key));
        return at == kAbsent ? nullptr : &slots_[at].item->second;
    }
    const Value* find(const Key& key) const {
        const std::size_t at = index_of(key, hash_of(key));
        return at == kAbsent ? nullptr : &slots_[at].item->second;
    }

    bool erase(const Key& key) {
        const std::size_t at = index_of(key, hash_of(key));
        if (at == kAbsent) return false;
        items_.erase(slots_[at].item);
        remove_slot(at);
        return true;
    }

    void clear() {
        items_.clear();
        slots_.clear();
    }

    // Room in the index for `count` keys, so that adding them never rebuilds it.
    void reserve(std::size_t count) {
        if (count > capacity()) rebuild(count);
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
    // The index is open addressing over the keys' hashes, each slot referring to its item in the
    // list, whose nodes stay where they are (also when the map is moved): one slot per key and
    // no node of its own, so that a lookup in a large map touches a slot and the item it seeks.
    struct Slot {
        std::size_t hash = 0;  // never 0 for a key; 0 marks a free slot
        iterator item;
    };

    static std::size_t hash_of(const Key& key) {
        const std::size_t hash = std::hash<Key>{}(key);
        return hash == 0 ? 1 : hash;
    }
    std::size_t mask() const { return slots_.size() - 1; }
    // Keys held before the index grows: at most half its slots are taken.
    std::size_t capacity() const { return slots_.size() / 2; }

    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    // The slot of the key, kAbsent when it has none.
    std::size_t index_of(const Key& key, std::size_t hash) const {
        if (slots_.empty()) return kAbsent;
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.hash == 0) return kAbsent;
            if (slot.hash == hash && slot.item->first == key) return at;
        }
    }

    void place(const Slot& added) {
        std::size_t at = added.hash & mask();
        while (slots_[at].hash != 0) at = (at + 1) & mask();
        slots_[at] = added;
    }

    // Frees a slot, moving back the slots after it that would no longer be found past the gap.
    void remove_slot(std::size_t gap) {
        for (std::size_t at = (gap + 1) & mask(); slots_[at].hash != 0; at = (at + 1) & mask()) {
            const std::size_t home = slots_[at].hash & mask();
            // Whether `home` lies cyclically in (gap, at]: then the slot stays where it is.
            const bool stays = gap < at ? (gap < home && home <= at) : (gap < home || home <= at);
            if (stays) continue;
            slots_[gap] = slots_[at];
            gap = at;
        }
        slots_[gap] = Slot{};
    }

    void rebuild(std::size_t count) {
        std::size_t size = 8;
        while (size / 2 < count) size *= 2;
        slots_.assign(size, Slot{});
        for (auto item = items_.begin(); item != items_.end(); ++item) {
            place({hash_of(item->first), item});
        }
    }

    std::list<value_type> items_;
    std::vector<Slot> slots_;
};

}  // namespace tarvel
