#include "util/chunked_vector.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace orvane {
namespace {

TEST(ChunkedVector, TakeGivesEveryValueInOrderAndJoinsOnlyPastTheExpectedCount) {
    struct Case {
        std::size_t expected;
        std::size_t count;
        std::size_t capacity;  // of the list given back: the first chunk's when nothing was joined
    };
    // Chunks of 4: fewer values than expected, exactly as many, one more, and across chunks.
    const Case cases[] = {{0, 0, 0},   {0, 3, 4},    {0, 9, 9},    {10, 0, 10}, {10, 7, 10},
                          {10, 10, 10}, {10, 11, 11}, {10, 23, 23}, {2, 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "expected " << c.expected << ", count " << c.count);
        ChunkedVector<std::unique_ptr<std::size_t>, 4> values(c.expected);
        for (std::size_t i = 0; i < c.count; ++i) values.push_back(std::make_unique<std::size_t>(i));
        EXPECT_EQ(values.size(), c.count);
        const std::vector<std::unique_ptr<std::size_t>> taken = std::move(values).take();
        ASSERT_EQ(taken.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(*taken[i], i);
        EXPECT_EQ(taken.capacity(), c.capacity);
    }
}

}  // namespace
}  // namespace orvane
