// The number pad's entry without drawing: the maximum, digits appended, ESC, what the box shows and the value OK
// hands back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/dialogs/NumberEntry.h"

namespace {

using dlgs::NumberEntry;
using json = nlohmann::ordered_json;

// Feeds the keys to append one char at a time, as presses on the pad would arrive. The result of
// append is dropped here, so a refused key shows only as a digit missing from text().
NumberEntry typed(const std::string& keys, std::size_t max = 8, std::string initial = {}) {
    NumberEntry e(max, std::move(initial));
    for (char c : keys) e.append(std::string(1, c));
    return e;
}

TEST(NumberEntry, DigitsAreAppendedUpToTheMaximum) {
    struct Case {
        std::string keys;
        std::size_t max;
        std::string want;
    };
    // With "123456789" and a maximum of 8 the ninth append is refused, which leaves "12345678".
    // Leading zeros stay because the entry is text, and a maximum of 0 takes no digit.
    const std::vector<Case> cases = {
        {"", 8, ""},         {"123", 8, "123"}, {"123456789", 8, "12345678"}, {"123456789012345", 14, "12345678901234"},
        {"0012", 8, "0012"}, {"5", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(typed(c.keys, c.max).text(), c.want);
    }
}

TEST(NumberEntry, AppendSaysWhetherTheDigitWentIn) {
    NumberEntry e(2);
    EXPECT_TRUE(e.append("1"));
    EXPECT_TRUE(e.append("2"));
    EXPECT_FALSE(e.append("3"));
    EXPECT_EQ(e.text(), "12");
}

TEST(NumberEntry, AnythingButOneDigitIsRefused) {
    // "12" is refused whole, not cut to its first digit. The last value is the two UTF-8 bytes of
    // an Arabic-Indic three: a digit in Unicode, but not one from 0 to 9.
    for (const std::string s : {"a", "A", "-", ".", " ", "\n", "12", "", "\xd9\xa3"}) {
        SCOPED_TRACE(s);
        NumberEntry e;
        EXPECT_FALSE(e.append(s));
        EXPECT_TRUE(e.empty());
    }
}

TEST(NumberEntry, EscapeEmptiesAnEntryAndOnAnEmptyOneAsksToClose) {
    NumberEntry e(8, "42");
    e.append("7");
    // The result tells the two uses apart: true means there was something to clear, false that the
    // entry was already empty.
    EXPECT_TRUE(e.escape());
    EXPECT_EQ(e.text(), "");
    EXPECT_FALSE(e.escape());
    EXPECT_TRUE(e.append("3"));
    EXPECT_EQ(e.text(), "3");
}

TEST(NumberEntry, APasswordShowsOneAsteriskPerDigit) {
    EXPECT_EQ(typed("123").shown(true), "***");
    EXPECT_EQ(typed("123").shown(false), "123");
    EXPECT_EQ(typed("").shown(true), "");
}

TEST(NumberEntry, TheValueTable) {
    struct Case {
        std::string keys;
        bool asString, allowedNil;
        json want;
    };
    // Null comes back for one combination: an empty entry with allowedNil set and asString not.
    // With asString the empty text wins, even when allowedNil is set too.
    const std::vector<Case> cases = {
        {"12", false, false, 12},    {"012", false, false, 12},
        {"000", false, false, 0},    {"", false, false, 0},
        {"", false, true, json()},   {"7", false, true, 7},
        {"012", true, false, "012"}, {"", true, false, ""},
        {"", true, true, ""},        {"99999999", false, false, 99999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + (c.asString ? " asString" : "") + (c.allowedNil ? " allowedNil" : ""));
        const json v = typed(c.keys).value(c.asString, c.allowedNil);
        EXPECT_EQ(v, c.want);
        // JSON numbers of different kinds compare equal, so 12 and 12.0 would pass the check
        // above; the type is compared as well.
        EXPECT_EQ(v.type(), c.want.type());
    }
}

TEST(NumberEntry, LongEntriesGiveTheirNumberNotAWrappedOne) {
    EXPECT_EQ(typed("123456789012345678", 30).value(false, false).get<long long>(), 123456789012345678LL);
    // Twenty nines are beyond a 64-bit integer, which ends near 1.8e19 even unsigned, so the value
    // changes to floating point. The nearest double is exactly 1e20.
    const json big = typed("99999999999999999999", 30).value(false, false);
    ASSERT_TRUE(big.is_number_float());
    EXPECT_DOUBLE_EQ(big.get<double>(), 1e20);
}

TEST(NumberEntry, InitialValues) {
    struct Case {
        json initial;
        std::string want;
    };
    // Whole, non-negative numbers become their digits, 5000.0 included. Text must be digits
    // throughout and keeps its leading zeros; one other character, even a leading space, makes the
    // result empty.
    const std::vector<Case> cases = {
        {json(), ""}, {3, "3"},  {0, "0"},    {json(12u), "12"}, {5000.0, "5000"}, {"0042", "0042"},       {"", ""},
        {-5, ""},     {2.5, ""}, {"12a", ""}, {" 12", ""},       {true, ""},       {json::array({1}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initial.dump());
        EXPECT_EQ(NumberEntry::initialDigits(c.initial), c.want);
    }
}

TEST(NumberEntry, AnInitialValueIsKeptWholeAndDigitsAreAppendedToIt) {
    NumberEntry e(4, "123");
    EXPECT_TRUE(e.append("4"));
    EXPECT_FALSE(e.append("5"));
    EXPECT_EQ(e.text(), "1234");
    // The maximum limits append, not the initial text: five digits stay although the maximum is 2.
    NumberEntry longer(2, "12345");
    EXPECT_FALSE(longer.append("6"));
    EXPECT_EQ(longer.text(), "12345");
}

}  // namespace
