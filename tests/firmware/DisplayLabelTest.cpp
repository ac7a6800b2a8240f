/*
 * Tests the postfix calculator on its own, then the destination labels whose "$(...)" parts are
 * worked out by it. The label cases run twice, through the library function and through a slower
 * second reading of the same rule built on a regex, so the two check each other. After the fixed
 * table, random labels are compared between both readings. Very long labels go to the library
 * function alone.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "firmware/FirmwareDestination.h"
#include "firmware/PostfixCalculator.h"
#include "firmware/VekUsbFactoryStatics.h"

using vek::firmware::ToDestination;

namespace {

// The constructor runs the whole expression and Pop takes the top of what is left. Operands
// further down are ignored, so "1 2 3" gives 3, and an empty expression gives 0.
int32_t Evaluate(const std::string& expression, const std::string& delimiters = " ")
{
    PostfixCalculator calculator(expression, delimiters);
    return calculator.Pop();
}

std::string Label(const std::string& raw, uint32_t dest)
{
    return CVekUsbFactoryStatics::GetDestinationDisplayLabel(raw, ToDestination(dest));
}

// The label rule written the plain way: regex search from the start after
// every replacement. Only for short labels (the regex engine recurses).
std::string LabelByRegex(const std::string& raw, uint32_t dest)
{
    std::string label;
    const std::string code = std::to_string(dest);
    // The code goes in before any expression is evaluated, so it can serve as an operand: "$(%d 63
    // -)" with 65 becomes "$(65 63 -)" and then 2.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 2, "%d") == 0) {
            label += code;
            ++i;
        } else {
            label += raw[i];
        }
    }
    // The ".+?" needs at least one character and stops at the first ")" after it, and "." does not
    // match a newline. So "$()" alone stays as it is, while in "empty $() then)" the expression is
    // ") then", which gives 0.
    static const std::regex pattern("\\$\\((.+?)\\)", std::regex::ECMAScript);
    std::smatch m;
    // This ends because each replacement takes out a "(" and the inserted number never holds one.
    while (std::regex_search(label, m, pattern)) {
        const int32_t value = Evaluate(m[1].str());
        // A result of -1234 prints nothing, so "x$(0 1234 -)y" becomes "xy". The match points into
        // label, which is safe to assign here only because the new text is complete before the old
        // one is replaced.
        label = m.prefix().str() + (value == -1234 ? std::string() : std::to_string(value)) + m.suffix().str();
    }
    return label;
}

}  // namespace

TEST(PostfixCalculator, Expressions)
{
    struct Case {
        const char* expression;
        int32_t value;
    };
    // The last operand is popped first: "7 -" takes b = 7 and a = 0, giving -7. Operands below the
    // ones used stay, so "2 3 4 +" adds 3 and 4 and leaves the 2 beneath.
    const Case cases[] = {
        {"2 3 4 +", 7},
        {"1 2 3", 3},
        {"7 -", -7},                        // a missing operand is 0
        {"5 !", 0},
        {"0 !", 1},
        {"!", 1},                           // pop of an empty stack is 0
        {"-5 2 /", -2},                     // toward zero
        {"-5 2 %", -1},                     // sign of a
        {"3 5 <", 1},
        {"5 3 <", 0},
        {"3 3 =", 1},
        {"-1 0 >", 0},
        {"6 7 *", 42},
        {"a", 0},
        {"+12", 12},
        {"12abc", 12},
        {"--5", 0},
        {"5 0 /", 0},                       // no defined result: 0
        {"5 0 %", 0},
        {"-2147483648 -1 /", 0},
        {"-2147483648 -1 %", 0},
        {"2147483647 1 +", INT32_MIN},      // wraps
        {"65536 65536 *", 0},
        {"4294967297", 1},                  // a number too long for 32 bits wraps too
        {"99999999999999999999", static_cast<int32_t>(0x630FFFFFu)},
        {"1 2 3 4 5 6 7 8 9 10 11", 10},    // the eleventh push is lost
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Evaluate(c.expression), c.value) << c.expression;
    }
    // The empty piece between the two commas must not push a 0, or the sum would be 2 instead of
    // 3.
    EXPECT_EQ(Evaluate("1,2,,+", ","), 3);
    EXPECT_EQ(Evaluate("1 2\t+", " \t"), 3);
}

TEST(PostfixCalculator, StackBounds)
{
    PostfixCalculator c;
    EXPECT_EQ(c.Pop(), 0);
    for (int i = 1; i <= 12; ++i) {
        c.Push(i);
    }
    EXPECT_EQ(c.Count(), PostfixCalculator::kStackSize);
    EXPECT_EQ(c.Pop(), 10);
    // Pushes 11 and 12 were dropped and 10 is popped, so this adds 9 and 8. Popping the 17 leaves
    // 1 to 7.
    c.ProcessToken("+");
    EXPECT_EQ(c.Pop(), 17);
    EXPECT_EQ(c.Count(), 7);
}

TEST(GetDestinationDisplayLabel, Labels)
{
    struct Case {
        const char* raw;
        uint32_t dest;
        const char* label;
    };
    // In "$($(1) 1 +)" the match runs from the first "$(" to the first ")". The expression is thus
    // "$(1", which is no number and gives 0, and the rest stays as text.
    const Case cases[] = {
        {"Dest %d", 0xFFFFFFFF, "Dest 4294967295"},
        {"%d-%d", 3, "3-3"},
        {"FPGA $(%d 63 -)", 65, "FPGA 2"},
        {"$(1 2 3)", 0, "3"},
        {"$(2 3 4 +)", 0, "7"},
        {"$(7 -)", 0, "-7"},
        {"$(5 !)", 0, "0"},
        {"$(0 !)", 0, "1"},
        {"$(-5 2 /)", 0, "-2"},
        {"$(-5 2 %)", 0, "-1"},
        {"$(3 5 <)", 0, "1"},
        {"$(3 3 =)", 0, "1"},
        {"$(a)", 0, "0"},
        {"$( 4 )", 0, "4"},
        {"x$(0 1234 -)y", 0, "xy"},
        {"$(1 1 +)-$(2 2 *)", 0, "2-4"},
        {"$(1 2 3 4 5 6 7 8 9 10 11)", 0, "10"},
        {"$($(1) 1 +)", 0, "0 1 +)"},
        {"$(1 0 /)", 0, "0"},
        {"open $(1 2 +", 0, "open $(1 2 +"},
        {"empty $()", 0, "empty $()"},
        {"empty $() then)", 0, "empty 0"},
        {"line $(1\n2)", 0, "line $(1\n2)"},
        {"$(1\n) $(2)", 0, "$(1\n) 2"},
        {"$$(0 1234 -)(5)", 0, "5"},        // removing the match joins a new "$(" ... ")"
        {"%%d", 7, "%7"},
        {"no pattern", 9, "no pattern"},
        {"", 9, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Label(c.raw, c.dest), c.label) << c.raw;
        EXPECT_EQ(LabelByRegex(c.raw, c.dest), c.label) << "regex reading of " << c.raw;
    }
}

TEST(GetDestinationDisplayLabel, SameAsTheRegexReadingOnRandomLabels)
{
    std::mt19937 rng(5);
    // Repeating "$", "(" and ")" makes openings and closings frequent in short labels. The newline
    // tests that an expression cannot span lines.
    const char alphabet[] = "$$$(((()))) 12-+!%d\n";
    for (int round = 0; round < 3000; ++round) {
        std::string raw;
        const size_t n = rng() % 24;
        for (size_t i = 0; i < n; ++i) {
            raw += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        const uint32_t dest = rng() % 200;
        ASSERT_EQ(Label(raw, dest), LabelByRegex(raw, dest)) << "label: " << raw;
    }
}

TEST(GetDestinationDisplayLabel, LongLabelsDoNotExhaustTheStack)
{
    // 200,000 characters in one expression and 20,000 expressions without a
    // closing parenthesis: handled by the hand-written scan in linear time.
    const std::string longExpression = "$(" + std::string(200000, '1') + ")";
    EXPECT_EQ(Label(longExpression, 0), std::to_string(Evaluate(std::string(200000, '1'))));
    std::string open;
    for (int i = 0; i < 20000; ++i) {
        open += "$(1 ";
    }
    EXPECT_EQ(Label(open, 0), open);
    std::string many;
    for (int i = 0; i < 20000; ++i) {
        many += "$(1 1 +)";
    }
    EXPECT_EQ(Label(many, 0), std::string(20000, '2'));
}
