// A small postfix (reverse Polish) calculator over 32-bit integers, used to
// evaluate the expressions in destination display labels.
//
// Tokens: the operators ! (logical not), % * + - / < = > (pop b, then a, push
// a op b), and numbers (leading white space, an optional sign, the digits
// that follow; anything else counts 0). Arithmetic is 32-bit two's complement
// and wraps, a number too long for 32 bits included; division truncates
// toward zero and the remainder takes the sign of a; division and remainder
// by zero, and INT32_MIN / -1 and % -1, give 0. Comparisons push 1 or 0.
// The stack holds 10 values: a push onto a full stack drops the value, a pop
// of an empty one gives 0.
//
// Contract: a plain value object; one thread at a time, never blocks, never
// throws (beyond memory for the expression's copy).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class PostfixCalculator {
public:
    static constexpr int kStackSize = 10;

    // An empty stack.
    PostfixCalculator() = default;
    // Splits expression at any of the delimiter characters (empty tokens are
    // skipped) and processes every token; the result is one Pop() afterwards.
    PostfixCalculator(const std::string& expression, const std::string& delimiters);

    void Push(int32_t value);
    int32_t Pop();
    void ProcessToken(std::string_view token);

    // The number of values held (0 to kStackSize).
    int Count() const { return m_count; }

private:
    int32_t m_stack[kStackSize] = {};
    int m_count = 0;
};
