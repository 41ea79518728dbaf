// Large buffers from the system: every size gives the bytes asked for,
// aligned for 16-byte words and writable to the last byte; a move leaves
// the source empty and frees nothing twice (the sanitizer build checks the
// frees and leaks).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "tailprob/CXPageBuffer.h"

namespace {

TEST(PageBuffer, EverySizeIsWritableAndAligned) {
    const std::size_t sizes[] = {
        0, 1, 16, CXPageBuffer::kMapBytes - 16, CXPageBuffer::kMapBytes, 5 * CXPageBuffer::kMapBytes + 3};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        CXPageBuffer b(size);
        EXPECT_EQ(b.Bytes(), size);
        if (size == 0) {
            EXPECT_FALSE(b);
            continue;
        }
        ASSERT_TRUE(b);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.Data()) % 16, 0u);
        unsigned char* p = static_cast<unsigned char*>(b.Data());
        std::memset(p, 0xA5, size);
        p[size - 1] = 2;
        p[0] = 1;
        EXPECT_EQ(p[0], 1);
        if (size > 1) {
            EXPECT_EQ(p[size - 1], 2);
        }
        if (size > 2) {
            EXPECT_EQ(p[size / 2], 0xA5);
        }
    }
}

TEST(PageBuffer, MovesHandOverAndResetEmpties) {
    for (const std::size_t size : {std::size_t(64), 3 * CXPageBuffer::kMapBytes}) {
        SCOPED_TRACE(size);
        CXPageBuffer a(size);
        void* const data = a.Data();
        CXPageBuffer b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(a.Bytes(), 0u);
        EXPECT_EQ(b.Data(), data);
        CXPageBuffer c(128);
        c = std::move(b);  // c's own buffer is freed
        EXPECT_EQ(c.Data(), data);
        EXPECT_EQ(c.Bytes(), size);
        EXPECT_FALSE(b);
        c.Reset();
        EXPECT_FALSE(c);
        EXPECT_EQ(c.Bytes(), 0u);
        c.Reset();  // twice is harmless
    }
}

}  // namespace
