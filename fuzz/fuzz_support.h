// SPDX-License-Identifier: MIT
// What every fuzz target shares: reading raw values from the input, checking
// a property with a report that libFuzzer records as a crash, and fencing
// off the unused columns of a point array so that AddressSanitizer reports
// any access to them.
#ifndef ORTHOPOSE_FUZZ_FUZZ_SUPPORT_H
#define ORTHOPOSE_FUZZ_FUZZ_SUPPORT_H

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace fuzz {

// The input read front to back as raw bytes of values. Floats therefore come
// with every bit pattern: NaNs, infinities, subnormals, negative zero. Once
// the input is used up every further value reads as zero bytes.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    void fill(void *out, std::size_t n)
    {
        const std::size_t k = std::min(n, size_);
        if (k > 0)
            std::memcpy(out, data_, k);
        std::memset(static_cast<char *>(out) + k, 0, n - k);
        data_ += k;
        size_ -= k;
    }

    template <class T> T take()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        fill(&value, sizeof value);
        return value;
    }

    std::size_t remaining() const { return size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

template <class A> bool same_bits(const A &a, const A &b)
{
    return std::memcmp(&a, &b, sizeof(A)) == 0;
}

// Rows of `Cols` floats, each starting on an 8-byte boundary (the
// sanitizer's granule), so that the tail of every row can be fenced exactly.
// Columns `used` to Cols - 1 of every row become unaddressable until the
// fence is lifted; `used` is clamped to 0..Cols.
template <std::size_t Rows, std::size_t Cols> class ColumnFence {
public:
    ColumnFence(float (&rows)[Rows][Cols], int used) : rows_(rows)
    {
        static_assert(Cols * sizeof(float) % 8 == 0, "rows must end on a granule");
        if (reinterpret_cast<std::uintptr_t>(&rows) % 8 != 0)
            fail("fenced rows start on an 8-byte boundary", __FILE__, __LINE__);
        used_ = std::size_t(std::clamp(used, 0, int(Cols)));
        for (auto &row : rows_)
            ASAN_POISON_MEMORY_REGION(row + used_, (Cols - used_) * sizeof(float));
    }
    ~ColumnFence()
    {
        for (auto &row : rows_)
            ASAN_UNPOISON_MEMORY_REGION(row + used_, (Cols - used_) * sizeof(float));
    }
    ColumnFence(const ColumnFence &) = delete;
    ColumnFence &operator=(const ColumnFence &) = delete;

private:
    float (&rows_)[Rows][Cols];
    std::size_t used_;
};

} // namespace fuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__, __LINE__))

#endif
