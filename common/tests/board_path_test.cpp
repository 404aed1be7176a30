// The board's device path, for every 32-bit index.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "board_path.hpp"

namespace {

TEST(board_path, is_the_driver_node_of_the_index)
{
    EXPECT_EQ(std::string(orvane::board_path(0).data()), "/dev/tsyncpci0");
    EXPECT_EQ(std::string(orvane::board_path(-1).data()), "/dev/tsyncpci-1");
    EXPECT_EQ(std::string(orvane::board_path(INT32_MAX).data()), "/dev/tsyncpci2147483647");
    // The longest, 24 characters: the node name of the most negative index.
    EXPECT_EQ(std::string(orvane::board_path(INT32_MIN).data()), "/dev/tsyncpci-2147483648");
}

} // namespace
