/*
 * Evaluates an arithmetic expression by recursive descent over one shared text cursor. Eval reads
 * a number and hands the value so far to ExpLev, MulLev and AddLev in turn, the tightest operator
 * first, and GetNum calls Eval again for brackets. The first failure sets error, which the levels
 * test after their operands, and EvalExpress then returns at.
 */
#include "engine/ui/express_eval.h"

#include <cmath>
#include <cstdlib>

#include "engine/platform/rstring.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double EvalExpress(const char* text, double at, int* error) {
    ExpressEval e{text ? text : "", at, 0, 0};
    const double v = e.Eval();
    if (error) *error = e.error;
    return e.error ? at : v;
}

// Returns at so that a caller can fail and return in one statement.
double ExpressEval::Fail() {
    error = 1;
    return at;
}

void ExpressEval::SkipWhite() {
    while (*position == ' ' || *position == '\t') position++;
}

double ExpressEval::Eval() {
    if (error) return at;
    SkipWhite();
    if (*position == 0 || *position == ')') return Fail();
    double v = GetNum();
    v = ExpLev(v);
    v = MulLev(v);
    return AddLev(v);
}

double ExpressEval::AddLev(double left) {
    for (;;) {
        if (error) return at;
        SkipWhite();
        const char op = *position;
        if (op == 0 || op == ')') return left;
        if (op != '+' && op != '-') return Fail();
        position++;
        // The term is completed before it is added: in 2+3*4^2, 4^2 gives 16, then 48, then 50.
        double term = MulLev(ExpLev(GetNum()));
        if (error) return at;
        left = op == '+' ? left + term : left - term;
    }
}

double ExpressEval::MulLev(double left) {
    for (;;) {
        if (error) return at;
        SkipWhite();
        const char op = *position;
        if (op != '*' && op != '/') return left;
        position++;
        const double power = ExpLev(GetNum());
        if (error) return at;
        if (op == '*') {
            left *= power;
        } else {
            // A zero divisor is an error, not an infinity.
            if (power == 0) return Fail();
            left /= power;
        }
    }
}

double ExpressEval::ExpLev(double left) {
    for (;;) {
        if (error) return at;
        SkipWhite();
        if (*position != '^') return left;
        position++;
        const double exponent = GetNum();
        if (error) return at;
        // Powers group from the left, so 2^3^2 is 64. A sign belongs to its number, so -2^2 is 4.
        left = std::pow(left, exponent);
        if (!std::isfinite(left)) return Fail();
    }
}

double ExpressEval::GetNum() {
    if (error) return at;
    SkipWhite();
    if (*position == '(') {
        // Each bracket recurses through Eval, so the limit bounds the stack used.
        if (++depth > kMaxDepth) return Fail();
        position++;
        const double v = Eval();
        depth--;
        if (error) return at;
        SkipWhite();
        if (*position != ')') return Fail();
        position++;
        return v;
    }
    bool negative = false;
    // One sign is allowed, before @ or a literal: --2 and -(2) fail.
    if (*position == '+' || *position == '-') {
        negative = *position == '-';
        position++;
        SkipWhite();
    }
    if (*position == '@') {
        position++;
        return negative ? -at : at;
    }
    const char* start = position;
    const char* p = position;
    int digits = 0;
    while (IsDigit(*p)) p++, digits++;
    if (*p == '.') {
        p++;
        while (IsDigit(*p)) p++, digits++;
    }
    // Digits on either side of the point suffice: .5 and 5. pass, a lone point fails.
    if (digits == 0) return Fail();
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (!IsDigit(*q)) return Fail();
        while (IsDigit(*q)) q++;
        p = q;
    }
    // strtod on a copy: the text may go on with characters strtod would take
    // (hexadecimal, "inf") that the grammar does not.
    RString number;
    if (negative) number.AddChar('-');
    for (const char* c = start; c < p; c++) number.AddChar(*c);
    position = p;
    return std::strtod(static_cast<const char*>(number), nullptr);
}
