// Record values: kinds, names, assignment, typed getters, text forms, equality.
#include "legacy/CLxVariant.h"

#include "comma_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace ZovLegacy;

namespace {

// Runs f and returns what it printed on standard output.
std::string Printed(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::wstring Text(const CLxVariant& v)
{
    // The result of Write is ignored: for a null value it returns false and leaves out untouched,
    // so the text is empty. Passing the length keeps embedded zero characters.
    CLxStringW out;
    v.Write(out);
    return std::wstring(out.GetString(), out.GetLength());
}

CLxVariant Bytes(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> b(bytes);
    CLxByteArray a;
    // An empty list leaves the array as constructed, because data() of an empty vector may be a
    // null pointer.
    if (!b.empty())
        a.SetData(b.data(), static_cast<unsigned long>(b.size()));
    return CLxVariant(a, L"b");
}

CLxVariant Str(const wchar_t* text) { return CLxVariant(CLxStringW(text), L"s"); }

} // namespace

TEST(CLxVariantValue, DefaultIsNullAndTakesAValueOnlyWithTypeChange)
{
    CLxVariant v;
    EXPECT_STREQ(v.GetRunType().GetName().GetString(), "unknown");
    EXPECT_EQ(v.GetName().GetLength(), 0u);
    CLxStringW out(L"keep");
    EXPECT_FALSE(v.Write(out));
    EXPECT_STREQ(out.GetString(), L"keep");
    // Starts as true so that the check below proves the getter cleared it. A failed getter does
    // three things: it prints, returns its fallback value and sets the flag to false.
    bool ok = true;
    int got = 0;
    EXPECT_EQ(Printed([&] { got = v.GetLx_int32(&ok); }), "Can't convert to lx_int32!");
    EXPECT_EQ(got, -1);
    EXPECT_FALSE(ok);
    // The refusal is only printed; nothing is returned or thrown, and the value stays null, which
    // shows as a null data pointer.
    EXPECT_EQ(Printed([&] { v = 5; }), "Error: CLxVariant::operator=, can't do assignment - type change not enabled");
    EXPECT_EQ(v.GetData(), nullptr);
    // The call returns false here, where the flag was off before, so false does not mean that
    // enabling failed: the next assignment works.
    EXPECT_FALSE(v.EnableTypeChange(true));
    v = 5;
    EXPECT_STREQ(v.GetRunType().GetName().GetString(), "lx_int32");
    EXPECT_EQ(v.GetLx_int32(), 5);
}

TEST(CLxVariantValue, RefusedAssignmentPrintsTheOverloadsMessage)
{
    struct Row { std::function<void(CLxVariant&)> assign; const char* message; };
    // The rows keep pointers into this string, so it must outlive them. Only the int overload,
    // with its longer text, and the long overload, with its final full stop, print something else.
    const std::string plain = "Error: can't do assignment, type change not enabled";
    const Row rows[] = {
        {[](CLxVariant& v) { v = 1; }, "Error: CLxVariant::operator=, can't do assignment - type change not enabled"},
        {[](CLxVariant& v) { v = 1L; }, "Error: can't do assignment, type change not enabled."},
        {[](CLxVariant& v) { v = 1u; }, plain.c_str()},
        {[](CLxVariant& v) { v = 1UL; }, plain.c_str()},
        {[](CLxVariant& v) { v = 1.5; }, plain.c_str()},
        {[](CLxVariant& v) { v = true; }, plain.c_str()},
        {[](CLxVariant& v) { v = static_cast<void*>(&v); }, plain.c_str()},
        {[](CLxVariant& v) { v = CLxStringW(L"t"); }, plain.c_str()},
        {[](CLxVariant& v) { v = CLxByteArray(); }, plain.c_str()},
    };
    for (const Row& row : rows) {
        // A list is none of the plain kinds, so every overload refuses.
        CLxVariant v(CLxListVariant(), L"n");
        v.Append(CLxVariant(1, L"m"));
        // Taken before the assignment, so the comparison covers the list's member as well as its
        // kind.
        const CLxVariant before(v);
        EXPECT_EQ(Printed([&] { row.assign(v); }), row.message);
        EXPECT_TRUE(v == before);
        EXPECT_STREQ(v.GetRunType().GetName().GetString(), "CLxListVariant");
    }
}

TEST(CLxVariantValue, ValidateNameReplacesCharacterForCharacter)
{
    struct Row { const wchar_t* in; const wchar_t* out; bool changed; };
    // The first character follows stricter rules than the rest: a digit or a dot is replaced there
    // but kept later, as in x.y-z_1. In "3D view" both the 3 and the space become underscores.
    // Apart from the empty name, the length stays the same. A letter outside ASCII is replaced
    // too.
    const Row rows[] = {
        {L"", L"no_name", true},     {L"3D view", L"_D_view", true}, {L"x.y-z_1", L"x.y-z_1", false},
        {L"a/b", L"a_b", true},      {L"_9", L"_9", false},          {L".a", L"_a", true},
        {L"a\u00e9b", L"a_b", true},
    };
    for (const Row& row : rows) {
        CLxStringW name(row.in);
        EXPECT_EQ(CLxVariant::ValidateName(name), row.changed);
        EXPECT_STREQ(name.GetString(), row.out);
        // The constructor applies the same rules to the name it is given, so a caller need not
        // validate first.
        EXPECT_STREQ(CLxVariant(1, CLxStringW(row.in)).GetName().GetString(), row.out);
    }
}

TEST(CLxVariantValue, IntegerGettersFollowTheConversionTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row { CLxVariant v; long long i32; unsigned long long u32; long long i64; unsigned long long u64; bool ok; };
    // Integers keep their low bits: 4294967301 is 2^32 + 5 and gives 5 in 32 bits. Doubles drop
    // the fraction and are clamped to the target's range instead. Text that is too large is
    // clamped to 64 bits first and then cut, so the long row of nines gives -1 as lx_int32. Bytes
    // are read little-endian: the last row is 1 + 2 * 2^32 = 8589934593, and the 32-bit getters
    // see just the first four bytes. Text without a number gives 0 and still reports success.
    const Row rows[] = {
        {CLxVariant(-1, L"v"), -1, 4294967295ULL, -1, 18446744073709551615ULL, true},
        {CLxVariant(4294967295u, L"v"), -1, 4294967295ULL, 4294967295LL, 4294967295ULL, true},
        {CLxVariant(4294967301L, L"v"), 5, 5, 4294967301LL, 4294967301ULL, true},
        {CLxVariant(-2.7, L"v"), -2, 0, -2, 0, true},                 // unsigned saturates at 0
        {CLxVariant(nan, L"v"), 0, 0, 0, 0, true},                    // NaN gives 0
        {CLxVariant(1e300, L"v"), 2147483647, 4294967295ULL, 9223372036854775807LL, 18446744073709551615ULL, true},
        {CLxVariant(true, L"v"), 1, 1, 1, 1, true},
        {Str(L" 42"), 42, 42, 42, 42, true},
        {Str(L"\t+7x"), 7, 7, 7, 7, true},
        {Str(L"0x10"), 0, 0, 0, 0, true},
        {Str(L"12abc"), 12, 12, 12, 12, true},
        {Str(L"abc"), 0, 0, 0, 0, true},
        {Str(L"-1"), -1, 4294967295ULL, -1, 18446744073709551615ULL, true},
        {Str(L"99999999999999999999"), -1, 4294967295ULL, 9223372036854775807LL, 18446744073709551615ULL, true},
        {Bytes({1, 0, 0, 0, 2, 0, 0, 0}), 1, 1, 8589934593LL, 8589934593ULL, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.v.GetRunType().GetName().GetString()));
        bool ok[4] = {false, false, false, false};
        // A failing check inside the lambda writes its report to the captured stdout, so the outer
        // comparison fails as well and shows it.
        EXPECT_EQ(Printed([&] {
                      EXPECT_EQ(row.v.GetLx_int32(&ok[0]), row.i32);
                      EXPECT_EQ(row.v.GetLx_uint32(&ok[1]), row.u32);
                      EXPECT_EQ(row.v.GetLx_int64(&ok[2]), row.i64);
                      EXPECT_EQ(row.v.GetLx_uint64(&ok[3]), row.u64);
                  }),
                  "");
        for (bool b : ok)
            EXPECT_EQ(b, row.ok);
    }
}

TEST(CLxVariantValue, GettersFailWithTheirMessageOrSilentlyForShortBytes)
{
    struct Row { CLxVariant v; std::function<void(const CLxVariant&, bool*)> get; const char* message; };
    const CLxVariant null;
    const CLxVariant list(CLxListVariant(), L"l");
    // The cast selects the void* constructor. The result is a value of the pointer kind that holds
    // a null pointer, not a null variant.
    const CLxVariant ptr(static_cast<void*>(nullptr), L"p");
    // The fallback is -1 for the signed getters and zero, false, a null pointer or an empty object
    // for the others. Byte arrays fail without a message when they are too short: under four bytes
    // for lx_int32, under eight for lx_uint64 and double, and empty for bool and text.
    const Row rows[] = {
        {null, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetLx_int32(ok), -1); }, "Can't convert to lx_int32!"},
        {list, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetLx_uint32(ok), 0u); }, "Can't convert to lx_uint32!"},
        {list, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetLx_int64(ok), -1); }, "Can't convert to lx_int64!"},
        {null, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetLx_uint64(ok), 0u); }, "Can't convert to lx_uint64!"},
        {ptr, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetDouble(ok), 0.0); }, "Can't convert to double!"},
        {list, [](const CLxVariant& v, bool* ok) { EXPECT_FALSE(v.GetBool(ok)); }, "Can't convert to bool!"},
        {list, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetVoidPtr(ok), nullptr); }, "Can't convert to void*!"},
        {ptr, [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetCLxByteArray(ok).GetSize(), 0u); },
         "Can't convert to CLxByteArray!"},
        {Bytes({1, 2, 3}), [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetLx_int32(ok), -1); }, ""},
        {Bytes({1, 2, 3, 4, 5, 6, 7}), [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetLx_uint64(ok), 0u); }, ""},
        {Bytes({1, 2, 3, 4, 5, 6, 7}), [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetDouble(ok), 0.0); }, ""},
        {Bytes({}), [](const CLxVariant& v, bool* ok) { EXPECT_FALSE(v.GetBool(ok)); }, ""},
        {Bytes({}), [](const CLxVariant& v, bool* ok) { EXPECT_EQ(v.GetCLxStringW(ok).GetLength(), 0u); }, ""},
    };
    for (const Row& row : rows) {
        // Starts as true, the opposite of what is expected, so a getter that forgets the flag is
        // noticed.
        bool ok = true;
        EXPECT_EQ(Printed([&] { row.get(row.v, &ok); }), row.message);
        EXPECT_FALSE(ok) << row.message;
    }
}

TEST(CLxVariantValue, DoubleAndBoolGettersFollowTheConversionTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double one_and_half = 1.5;
    unsigned char le[8];
    std::memcpy(le, &one_and_half, 8); // the test machine is little-endian, as the stored bytes are
    struct Row { CLxVariant v; double d; bool b; };
    // Text is judged differently by the two getters. GetDouble reads a leading number, hexadecimal
    // floats included, so 0x1p4 is 16. GetBool accepts just the exact word true, so 1e3 is 1000.0
    // but false. For bytes, GetDouble takes all eight, while GetBool looks at the first, which is
    // 0 in 1.5. The largest lx_uint64 has no exact double and rounds up to 2^64.
    const Row rows[] = {
        {CLxVariant(18446744073709551615UL, L"v"), 1.8446744073709552e19, true},
        {CLxVariant(-3, L"v"), -3.0, true},
        {CLxVariant(0u, L"v"), 0.0, false},
        {CLxVariant(nan, L"v"), nan, true},
        {CLxVariant(true, L"v"), 1.0, true},
        {Str(L"1e3"), 1000.0, false},
        {Str(L" +2.5"), 2.5, false},
        {Str(L"0x1p4"), 16.0, false},
        {Str(L"abc"), 0.0, false},
        {Str(L"True"), 0.0, false},
        {Str(L"true"), 0.0, true},
        {Bytes({le[0], le[1], le[2], le[3], le[4], le[5], le[6], le[7]}), 1.5, false}, // first byte 0
    };
    for (const Row& row : rows) {
        bool okD = false, okB = false;
        const double d = row.v.GetDouble(&okD);
        // NaN never equals itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(row.d))
            EXPECT_TRUE(std::isnan(d));
        else
            EXPECT_EQ(d, row.d) << Text(row.v).size();
        EXPECT_EQ(row.v.GetBool(&okB), row.b);
        EXPECT_TRUE(okD && okB);
    }
    EXPECT_TRUE(std::isinf(Str(L"inf").GetDouble()));
    EXPECT_TRUE(std::isnan(Str(L"nan").GetDouble()));
    EXPECT_FALSE(Bytes({0}).GetBool());
    // lx_int32 gives a fresh 4-byte little-endian array.
    const CLxByteArray a = CLxVariant(0x01020304, L"v").GetCLxByteArray();
    // ASSERT ends the test here on a wrong size, before memcmp reads four bytes.
    ASSERT_EQ(a.GetSize(), 4u);
    EXPECT_EQ(std::memcmp(a.GetData(), "\x04\x03\x02\x01", 4), 0);
}

TEST(CLxVariantValue, TextFormsOfEachKind)
{
    struct Row { CLxVariant v; const wchar_t* text; };
    // Doubles are written with 15 decimals and without an exponent, so 1e20 takes 21 digits before
    // the point. The smallest lx_int64 is written as a subtraction because 9223372036854775808
    // does not fit a long. Bytes are written as Base64.
    const Row rows[] = {
        {CLxVariant(-5, L"v"), L"-5"},
        {CLxVariant(4294967295u, L"v"), L"4294967295"},
        {CLxVariant(-9223372036854775807L - 1, L"v"), L"-9223372036854775808"},
        {CLxVariant(18446744073709551615UL, L"v"), L"18446744073709551615"},
        {CLxVariant(0.1, L"v"), L"0.100000000000000"},
        {CLxVariant(1e20, L"v"), L"100000000000000000000.000000000000000"},
        {CLxVariant(-0.5, L"v"), L"-0.500000000000000"},
        {CLxVariant(true, L"v"), L"true"},
        {CLxVariant(false, L"v"), L"false"},
        {Str(L"a b"), L"a b"},
        {Bytes({'M', 'a', 'n'}), L"TWFu"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Text(row.v), row.text);
}

TEST(CLxVariantValue, ReadParsesLikeTheCLibrary)
{
    struct Row { CLxVariant v; const wchar_t* in; const wchar_t* after; };
    // Integers stop at the first character that does not fit, so "  -12z" gives -12, and a minus
    // sign wraps in the unsigned kinds. Unreadable text leaves an integer at 9 but sets a double
    // to 0. For a bool, whatever differs from the lower-case word, TRUE included, reads as false.
    const Row rows[] = {
        {CLxVariant(9, L"v"), L"  -12z", L"-12"},
        {CLxVariant(9, L"v"), L"z", L"9"}, // unreadable: unchanged
        {CLxVariant(9u, L"v"), L"-1", L"4294967295"},
        {CLxVariant(9UL, L"v"), L"-1", L"18446744073709551615"},
        {CLxVariant(9L, L"v"), L"+77", L"77"},
        {CLxVariant(9.0, L"v"), L"z", L"0.000000000000000"},
        {CLxVariant(9.0, L"v"), L"0x10", L"16.000000000000000"},
        {CLxVariant(true, L"v"), L"TRUE", L"false"},
        {CLxVariant(false, L"v"), L"true", L"true"},
        {Bytes({1, 2}), L"TWFu", L"TWFu"},
    };
    for (const Row& row : rows) {
        CLxVariant v(row.v);
        // Read returns true even for unreadable text, so its result cannot be used to detect bad
        // input.
        EXPECT_TRUE(v.Read(row.in));
        EXPECT_EQ(Text(v), row.after) << row.in;
    }
    // A pointer's own text form is fed back to Read, so the check holds for whichever notation is
    // used. The target starts as a null pointer, which makes a read without effect visible.
    void* p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xdeadbeef));
    CLxVariant ptr(p, L"p");
    CLxVariant back(static_cast<void*>(nullptr), L"q");
    back.Read(ptr.GetCLxStringW());
    EXPECT_EQ(back.GetVoidPtr(), p);
}

TEST(CLxVariantValue, ReadingEmptyBase64EmptiesAByteArray)
{
    CLxVariant v = Bytes({1, 2, 3});
    // Empty text is valid Base64 for no bytes, so the old three bytes must go, unlike an integer,
    // which keeps its value when nothing can be read.
    EXPECT_TRUE(v.Read(L""));
    EXPECT_EQ(v.GetCLxByteArray().GetSize(), 0u);
}

TEST(CLxVariantValue, AlmostEqualUsesARelativeBoundStrictly)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row { double a, b; bool equal; };
    // ldexp(1.0, -52) is the gap between 1.0 and the next double. With a bound of 3, one gap
    // counts as equal and four do not. Two equal infinities compare as different here, unlike with
    // the built-in operator.
    const Row rows[] = {
        {1.0, 1.0 + std::ldexp(1.0, -52), true}, {1.0, 1.000001, false}, {0.0, 0.0, true},
        {inf, inf, false},                       {nan, nan, false},     {1.0, 1.0 + 4 * std::ldexp(1.0, -52), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AlmostEqual(row.a, row.b, 3), row.equal) << row.a << " " << row.b;
    // 0.1 + 0.2 is one step above the double nearest to 0.3, so this holds only because the
    // comparison allows a tolerance.
    EXPECT_TRUE(CLxVariant(0.1 + 0.2, L"d") == 0.3);
}

TEST(CLxVariantValue, EqualityComparesKindAndValueNotName)
{
    EXPECT_TRUE(CLxVariant(5, L"a") == CLxVariant(5, L"b"));
    // Two variants must have the same kind, so 5 and 5u differ. Against a plain number the variant
    // is converted first, so 5 equals 5.0 below, and a null variant prints the getter's message
    // and compares as unequal.
    EXPECT_FALSE(CLxVariant(5, L"a") == CLxVariant(5u, L"a"));
    EXPECT_TRUE(CLxVariant(5, L"a") == 5.0);
    EXPECT_TRUE(CLxVariant() == CLxVariant());
    EXPECT_FALSE(CLxVariant() == CLxVariant(0, L"a"));
    EXPECT_TRUE(Str(L"Ab") != CLxStringW(L"ab"));
    EXPECT_EQ(Printed([] { EXPECT_FALSE(CLxVariant() == 1); }), "Can't convert to lx_int32!");
}

TEST(CLxVariantValue, NaNIsStoredAsNaNByEveryAssignment)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CLxVariant fromNull;
    fromNull.EnableTypeChange(true);
    // The three cases take different routes: from null, from another kind, and within the same
    // kind. The last needs no type change to be enabled.
    fromNull = nan;
    EXPECT_TRUE(std::isnan(fromNull.GetDouble()));
    CLxVariant fromInt(3, L"i");
    fromInt.EnableTypeChange(true);
    fromInt = nan;
    EXPECT_TRUE(std::isnan(fromInt.GetDouble()));
    CLxVariant fromDouble(2.0, L"d");
    fromDouble = nan;
    EXPECT_TRUE(std::isnan(fromDouble.GetDouble()));
}

TEST(CLxVariantValue, CopyKeepsFlagAndUnvalidatedName)
{
    CLxVariant v(1, L"a");
    v.EnableTypeChange(true);
    const CLxVariant copy(v);
    EXPECT_TRUE(copy.IsEnabledTypeChange());
    CLxVariant odd;
    odd.EnableTypeChange(true);
    // Gives the copy below a real value to carry; the assignment does not touch the name.
    odd = 2;
    // The default constructor leaves an empty, unvalidated name; a copy keeps it.
    EXPECT_EQ(CLxVariant(odd).GetName().GetLength(), 0u);
}

TEST(CLxVariantValue, MakeNullNeedsTypeChange)
{
    CLxVariant v(1, L"a");
    EXPECT_EQ(Printed([&] { v.MakeNull(); }), "Error: CLxVariant::MakeNull()), type change not enabled!");
    // The refused call leaves the old value in place.
    EXPECT_NE(v.GetData(), nullptr);
    v.EnableTypeChange(true);
    v.MakeNull();
    EXPECT_EQ(v.GetData(), nullptr);
}

TEST(CLxVariantValue, ValueCopyBetweenKindsPrintsTheKindsMessage)
{
    struct Row { CLxVariant v; const char* message; };
    const Row rows[] = {
        {CLxVariant(1, L"v"), "Error: CLxVariantDataLx_int32::GetValueCopy(), incompatible types!"},
        {CLxVariant(1u, L"v"), "Error: CLxVariantDataLx_uint32::GetValueCopy, incompatible types!"},
        {CLxVariant(1L, L"v"), "Error: CLxVariantDataLx_int64::GetValueCopy, incompatible types!"},
        {CLxVariant(1UL, L"v"), "Error: CLxVariantDataLx_uint64::GetValueCopy, incompatible types!"},
        {CLxVariant(1.0, L"v"), "Error: CLxVariantDataDouble::GetValueCopy, incompatible types!"},
        {CLxVariant(true, L"v"), "Error: CLxVariantDataBool::GetValueCopy, incompatible types!"},
        {CLxVariant(static_cast<void*>(nullptr), L"v"), "Error: CLxVariantVoidPtr::GetValueCopy, incompatible types!"},
        {Str(L"t"), "Error: CLxVariantCLxStringW::GetValueCopy, incompatible types!"},
        {Bytes({1}), "Error: CLxVariantCLxByteAray::GetValueCopy, incompatible types!"},
        {CLxVariant(CLxListVariant(), L"v"),
         "Error: CLxVariantDataCLxListVariant::GetValueCopy, can't get to this type of data!"},
    };
    for (const Row& row : rows) {
        // The target is a kind different from every row's: a record.
        CLxVariant target(CLxVariantRunType("RLxIPoint"), L"t");
        const CLxVariant before(target);
        EXPECT_EQ(Printed([&] { row.v.GetData()->GetValueCopy(*target.GetData()); }), row.message);
        EXPECT_TRUE(target == before);
    }
    CLxVariantDataLx_int32 scalar(1);
    int result = 0;
    EXPECT_EQ(Printed([&] { result = scalar.SetRunType(CLxVariantRunType("double")); }),
              "Error: CLxVariantData::SetRunType(), can't set runtype!");
    // The result is -9 for the same kind as well as for a different one; just the different kind
    // prints a message.
    EXPECT_EQ(result, -9);
    EXPECT_EQ(Printed([&] { result = scalar.SetRunType(CLxVariantRunType("lx_int32")); }), "");
    EXPECT_EQ(result, -9);
}

// The text forms are those of the C locale whatever locale the thread uses.
TEST(CLxVariantValue, TextFormsIgnoreTheProcessLocale)
{
    const locale_t comma = ZovLegacyTest::CommaDecimalLocale();
    // The skip comes before the locale is switched, so there is nothing to restore on this path.
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    // uselocale changes the calling thread only and returns the locale to put back.
    const locale_t previous = uselocale(comma);
    const std::wstring written = Text(CLxVariant(2.5, L"d"));
    CLxVariant read(0.0, L"d");
    read.Read(L"1.25");
    const double fromText = Str(L"0.75").GetDouble();
    // Restored before the first check, so that neither failure reports nor later tests run with
    // the comma. Under its rules 2.5 would be written with a comma, and reading 1.25 would stop at
    // the point and give 1.
    uselocale(previous);
    EXPECT_EQ(written, L"2.500000000000000");
    EXPECT_EQ(read.GetDouble(), 1.25);
    EXPECT_EQ(fromText, 0.75);
}
