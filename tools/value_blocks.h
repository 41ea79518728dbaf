// Values read from input, held in blocks that are never copied as they grow,
// so that the bytes they hold are known exactly at every moment: a vector
// that doubles holds its old and its new buffer at once.
#ifndef QUORVANE_TOOLS_VALUE_BLOCKS_H
#define QUORVANE_TOOLS_VALUE_BLOCKS_H

#include <cstddef>
#include <memory>
#include <vector>

namespace qvcli {

template <class T>
class value_blocks {
    struct block {
        std::unique_ptr<T[]> data;
        std::size_t capacity;
        std::size_t used;
    };

public:
    // Blocks grow from 256 values to 65536 (a column with few values holds
    // little), then stay at that size.
    static constexpr std::size_t first_block = 256;
    static constexpr std::size_t largest_block = 65536;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The bytes the blocks hold, and what they would hold after one more
    // push_back (a new block when the last one is full).
    long long bytes() const { return bytes_; }
    long long bytes_after_push() const {
        return full() ? bytes_ + static_cast<long long>(next_capacity() * sizeof(T)) : bytes_;
    }

    void push_back(const T& value) {
        if (full()) {
            const std::size_t capacity = next_capacity();
            blocks_.push_back(block{std::unique_ptr<T[]>(new T[capacity]), capacity, 0});
            bytes_ += static_cast<long long>(capacity * sizeof(T));
        }
        block& last = blocks_.back();
        last.data[last.used++] = value;
        ++size_;
    }

    // The values in order, one at a time.
    class cursor {
    public:
        explicit cursor(const value_blocks& v) : blocks_(v.blocks_) {}
        const T& next() {
            if (offset_ == blocks_[index_].used) {
                ++index_;
                offset_ = 0;
            }
            return blocks_[index_].data[offset_++];
        }

    private:
        const std::vector<typename value_blocks::block>& blocks_;
        std::size_t index_ = 0, offset_ = 0;
    };

    // The values as one vector of exactly their size.
    std::vector<T> to_vector() const {
        std::vector<T> out;
        out.reserve(size_);
        for (const block& b : blocks_) out.insert(out.end(), b.data.get(), b.data.get() + b.used);
        return out;
    }

    // Releases every block.
    void clear() {
        std::vector<block>().swap(blocks_);
        size_ = 0;
        bytes_ = 0;
    }

private:
    bool full() const { return blocks_.empty() || blocks_.back().used == blocks_.back().capacity; }
    std::size_t next_capacity() const {
        if (blocks_.empty()) return first_block;
        const std::size_t doubled = 2 * blocks_.back().capacity;
        return doubled < largest_block ? doubled : largest_block;
    }

    std::vector<block> blocks_;
    std::size_t size_ = 0;
    long long bytes_ = 0;
};

}  // namespace qvcli

#endif
