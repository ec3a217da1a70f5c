// The one home of size arithmetic: the reporting forms at the edges of
// their types, the raising forms' message, the saturating forms' clamps and
// the exact scaled quotient.

#include "io/CheckedArithmetic.h"
#include "support/SampleChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace Zov;
using ZovTest::messageOf;

TEST(CheckedArithmetic, ReportingFormsTellOverflowAtTheEdgeOfTheResultType)
{
    std::uint64_t u = 0;
    EXPECT_FALSE(mulOverflows(UINT64_MAX / 2, std::uint64_t(2), &u));
    EXPECT_EQ(u, UINT64_MAX - 1);
    EXPECT_TRUE(mulOverflows(UINT64_MAX / 2 + 1, std::uint64_t(2), &u));
    EXPECT_TRUE(addOverflows(UINT64_MAX, 1u, &u));
    // The result type decides, not the operands': a sum of longs into size_t.
    std::size_t s = 0;
    EXPECT_TRUE(addOverflows(-1L, 0L, &s));
    long l = 0;
    EXPECT_FALSE(subOverflows(LONG_MIN + 1, 1L, &l));
    EXPECT_EQ(l, LONG_MIN);
    EXPECT_TRUE(subOverflows(LONG_MIN, 1L, &l));
    std::int32_t i = 0;
    EXPECT_TRUE(mulOverflows(std::int64_t(1) << 31, 1, &i));
}

TEST(CheckedArithmetic, RaisingFormsNameWhatOverflowed)
{
    EXPECT_EQ(mulOrRaise<std::uint64_t>(1u << 20, 1u << 20, "area"), std::uint64_t(1) << 40);
    // The message names the quantity; the type is std::runtime_error.
    EXPECT_EQ(messageOf([] { mulOrRaise<std::uint64_t>(UINT64_MAX, 2, "TifFileDevice: image size"); }),
              "TifFileDevice: image size overflows");
    EXPECT_THROW(mulOrRaise(LONG_MAX, 2L, "area"), std::runtime_error);
}

TEST(CheckedArithmetic, SaturatingFormsClampTowardsTheExactResult)
{
    const struct
    {
        long a, b, mul, add, sub;
    } rows[] = {
        {3, 4, 12, 7, -1},
        {LONG_MAX, 2, LONG_MAX, LONG_MAX, LONG_MAX - 2},
        {LONG_MIN, 2, LONG_MIN, LONG_MIN + 2, LONG_MIN},
        {LONG_MIN, -1, LONG_MAX, LONG_MIN, LONG_MIN + 1},
        {-2, LONG_MAX, LONG_MIN, LONG_MAX - 2, LONG_MIN},
        {LONG_MAX, LONG_MIN, LONG_MIN, -1, LONG_MAX},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(saturatingMul(r.a, r.b), r.mul) << r.a << " * " << r.b;
        EXPECT_EQ(saturatingAdd(r.a, r.b), r.add) << r.a << " + " << r.b;
        EXPECT_EQ(saturatingSub(r.a, r.b), r.sub) << r.a << " - " << r.b;
    }
}

TEST(CheckedArithmetic, MulDivIsExactWhereTheProductExceedsALong)
{
    EXPECT_EQ(mulDiv(7, 5, 3), 11);
    // width * column of a frame 2^40 wide: the product is 2^79.
    EXPECT_EQ(mulDiv(1L << 40, (1L << 39) + 3, 1L << 40), (1L << 39) + 3);
    EXPECT_EQ(mulDiv(LONG_MAX, LONG_MAX - 1, LONG_MAX), LONG_MAX - 1);
}
