// A value that copies of a record share instead of duplicating.
#pragma once

#include <memory>
#include <utility>

namespace tarvel {

// Copying costs a count, not the value: the state names every crate twice over, and each job
// of the application works on a copy of it. The value is never changed in place; giving a new
// one changes only the record it is given to. A moved-from or default one holds an empty value.
template <typename T>
class SharedValue {
  public:
    SharedValue() = default;
    explicit SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}
    SharedValue& operator=(T value) {
        value_ = std::make_shared<const T>(std::move(value));
        return *this;
    }

    const T& operator*() const { return value_ ? *value_ : no_value(); }
    const T* operator->() const { return &**this; }
    // Whether both hold the one value, not only equal ones: then neither changed since one was
    // copied from the other.
    bool shares_value_with(const SharedValue& other) const { return value_ == other.value_; }

    friend bool operator==(const SharedValue& a, const SharedValue& b) {
        return a.value_ == b.value_ || *a == *b;
    }
    friend bool operator==(const SharedValue& a, const T& b) { return *a == b; }

  private:
    static const T& no_value() {
        static const T value;
        return value;
    }

    std::shared_ptr<const T> value_;
};

}  // namespace tarvel
