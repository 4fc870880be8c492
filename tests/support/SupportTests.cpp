/*
 * Checks, in small tests that share no state, how type codes pack into integers, how rectangles
 * count their edges, how a pointer list answers a bad index, and that the clock does not run
 * backwards.
 */
#include <List.h>
#include <OS.h>
#include <Rect.h>
#include <TypeConstants.h>

#include <gtest/gtest.h>

TEST(FourCC, FirstCharacterIsMostSignificant)
{
    EXPECT_EQ(FourCC("kAPP"), 0x6B415050u);
    EXPECT_EQ(B_INT32_TYPE, FourCC('L', 'O', 'N', 'G'));
    EXPECT_EQ(B_DOUBLE_TYPE, 0x44424C45u);
}

TEST(Rect, GeometryFollowsEdges)
{
    BRect r(10, 20, 50, 80);
    EXPECT_FLOAT_EQ(r.Width(), 40);
    EXPECT_FLOAT_EQ(r.Height(), 60);
    r.InsetBy(2, 3);
    EXPECT_EQ(r, BRect(12, 23, 48, 77));
    r.OffsetBy(-12, -23);
    EXPECT_EQ(r, BRect(0, 0, 36, 54));
    r.OffsetTo(5, 5);
    EXPECT_EQ(r.LeftTop(), BPoint(5, 5));
    EXPECT_TRUE(r.Contains(BPoint(5, 5)));
    // OffsetTo keeps the size of 36 by 54, so the far corner is 5 + 36 = 41 and 5 + 54 = 59, and
    // both edges belong to the rectangle.
    EXPECT_TRUE(r.Contains(BPoint(41, 59)));
    EXPECT_FALSE(r.Contains(BPoint(41.5f, 59)));
    EXPECT_FALSE(BRect().IsValid());
    EXPECT_TRUE(BRect(0, 0, 0, 0).IsValid());
}

TEST(List, ItemAtOutOfRangeIsNull)
{
    int a = 1, b = 2;
    BList list;
    list.AddItem(&a);
    list.AddItem(&b);
    EXPECT_EQ(list.CountItems(), 2);
    EXPECT_EQ(list.ItemAt(1), &b);
    EXPECT_EQ(list.ItemAt(2), nullptr);
    EXPECT_EQ(list.ItemAt(-1), nullptr);
    EXPECT_TRUE(list.RemoveItem(&a));
    EXPECT_EQ(list.ItemAt(0), &b);
}

TEST(SystemTime, IsMonotonicMicroseconds)
{
    bigtime_t a = system_time();
    bigtime_t b = system_time();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0);
}
