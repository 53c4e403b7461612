#pragma once

// A growing list of line numbers that takes four bytes a number while every number
// fits in 32 bits (any file of fewer than four billion lines) and eight bytes a number
// from the first one that does not.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

class LineNumberList {
public:
    void push_back(std::int64_t line);
    std::int64_t operator[](std::size_t i) const
    {
        return wide_mode_ ? wide_[i] : static_cast<std::int64_t>(narrow_[i]);
    }
    std::size_t size() const { return wide_mode_ ? wide_.size() : narrow_.size(); }
    bool empty() const { return size() == 0; }
    // True once a number needed more than 32 bits.
    bool wide() const { return wide_mode_; }
    void clear();
    // Room for `count` numbers at once. Untouched room costs address space only: a list
    // sized for every line of a file takes memory as it fills.
    void reserve(std::size_t count);

    friend bool operator==(const LineNumberList& a, const LineNumberList& b);

private:
    std::vector<std::uint32_t> narrow_;
    std::vector<std::int64_t> wide_;
    bool wide_mode_ = false;
};

}  // namespace kestrune
