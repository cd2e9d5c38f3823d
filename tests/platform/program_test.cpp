#include "platform/program.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>

namespace tavro::platform {
namespace {

// A block the size of a large mail, let go, is kept for the next one rather than mapped afresh
// and handed back, so reading mail after mail touches no fresh pages.
TEST(KeepFreedMemory, ALargeBlockLetGoStaysWithTheProgram)
{
    keepFreedMemoryForReuse();
    constexpr size_t kBlock = 8 * 1024 * 1024;
    const size_t mappedBefore = mallinfo2().hblkhd;

    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore) << "the block was mapped on its own";
    std::free(block);
    EXPECT_GE(mallinfo2().fordblks, kBlock) << "the freed block went back to the system";

    void* again = std::malloc(kBlock);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
    std::free(again);
}

}  // namespace
}  // namespace tavro::platform
