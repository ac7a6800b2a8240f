/*
 * Evaluates a postfix expression while splitting it: the constructor cuts out each token and
 * ProcessToken either pushes a number or replaces operands with a result. All state is the fixed
 * stack, which the caller reads with Pop afterwards.
 */
#include "firmware/PostfixCalculator.h"

#include <limits>

namespace {

constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal value of a token as atoi reads it, wrapping in 32 bits.
int32_t TokenValue(std::string_view token)
{
    size_t i = 0;
    while (i < token.size() && IsSpace(token[i])) {
        ++i;
    }
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    // Unsigned arithmetic makes the wrap well defined: "4294967297" gives 1.
    uint32_t value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(token[i] - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }

int32_t Apply(char op, int32_t a, int32_t b)
{
    const auto ua = static_cast<uint32_t>(a);
    const auto ub = static_cast<uint32_t>(b);
    // Both cases are undefined in C++ and can trap on common processors, so they are caught before
    // the division.
    const bool undefinedDivision = b == 0 || (a == std::numeric_limits<int32_t>::min() && b == -1);
    switch (op) {
    case '%': return undefinedDivision ? 0 : a % b;
    case '*': return Wrap(ua * ub);
    case '+': return Wrap(ua + ub);
    case '-': return Wrap(ua - ub);
    case '/': return undefinedDivision ? 0 : a / b;
    case '<': return a < b ? 1 : 0;
    case '=': return a == b ? 1 : 0;
    case '>': return a > b ? 1 : 0;
    default: return 0;
    }
}

}  // namespace

PostfixCalculator::PostfixCalculator(const std::string& expression, const std::string& delimiters)
{
    const std::string_view text = expression;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string_view::npos) {
            break;
        }
        // With no delimiters nothing is found here and the whole expression becomes one token.
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ProcessToken(text.substr(start, end - start));
        pos = end;
    }
}

void PostfixCalculator::Push(int32_t value)
{
    if (m_count < kStackSize) {
        m_stack[m_count++] = value;
    }
}

int32_t PostfixCalculator::Pop()
{
    return m_count > 0 ? m_stack[--m_count] : 0;
}

void PostfixCalculator::ProcessToken(std::string_view token)
{
    // Only a lone character can be an operator, so "-" subtracts while "-5" is a number.
    if (token.size() == 1) {
        const char op = token[0];
        if (op == '!') {
            Push(Pop() == 0 ? 1 : 0);
            return;
        }
        if (op == '%' || op == '*' || op == '+' || op == '-' || op == '/' || op == '<' || op == '=' || op == '>') {
            // The right operand was pushed last and comes off first: "7 3 -" gives 4, not -4.
            const int32_t b = Pop();
            const int32_t a = Pop();
            Push(Apply(op, a, b));
            return;
        }
    }
    Push(TokenValue(token));
}
