// The tunnel's texture: eight-shade groups of greys and pale hues, rows that repeat past a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "assets/tunnel_texture.h"

namespace {

const auto& texture = assets::tunnel_texture;

TEST(TunnelTexture, EveryByteStartsAnEightShadeGroup) {
    ASSERT_EQ(texture.size(), 64u * 1000u);
    for (std::size_t i = 0; i < texture.size(); ++i) {
        ASSERT_EQ(texture[i] % 8, 0) << "row " << i / 64 << " column " << i % 64;
        ASSERT_LE(texture[i], 232) << "row " << i / 64 << " column " << i % 64;
    }
}

// Greys, full and pale hues all appear on the wall, and white's unshaded group does not: it would
// stay as bright at the far end as at the near.
TEST(TunnelTexture, UsesGreysFullAndPaleHues) {
    std::set<int> groups;
    for (std::size_t i = 0; i < 966u * 64u; ++i) groups.insert(texture[i]);
    EXPECT_EQ(groups.count(8), 0u);
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](int t) { return t >= 16 && t < 48; }));
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](int t) { return t >= 48 && t < 144; }));
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](int t) { return t >= 144; }));
}

// The wall shown after the last frame of a cycle (rows 936 on) is the wall at its start, so the
// jump back to row 0 does not show.
TEST(TunnelTexture, RowsPastTheCycleRepeatItsStart) {
    EXPECT_TRUE(std::equal(texture.begin() + 936 * 64, texture.begin() + 966 * 64, texture.begin()));
}

}  // namespace
