#pragma once
// EvalExpress: the arithmetic a numeric field accepts, with "@" standing for a
// value the caller supplies (the field's value before the edit), so that
// "@*2" or "@-1.5" are relative changes. "^" binds tighter than "*" and "/",
// which bind tighter than "+" and "-"; every level applies from left to
// right (2^3^2 is 64) and a sign belongs to the number or "@" after it.
// A syntax error, a division by exactly 0, a power that is not finite or
// parentheses nested more than 1000 deep answer the supplied value with the
// error flag set.

// Evaluates text; *error (when given) becomes 0 or 1.
double EvalExpress(const char* text, double at, int* error = nullptr);

// The recursive-descent evaluator behind EvalExpress. The text is borrowed and
// must stay alive while it runs.
struct ExpressEval {
    const char* position;
    double at;
    int error;

    // An expression up to the end of the text or a ")" that closes nothing.
    double Eval();
    // Each takes the value left of its operators and applies them all.
    double AddLev(double left);
    double MulLev(double left);
    double ExpLev(double left);
    // "(" expression ")", or a signed "@" or number.
    double GetNum();
    void SkipWhite();

    // Parentheses open around the current position; past kMaxDepth the text
    // is refused before the recursion can exhaust the stack.
    int depth = 0;
    static constexpr int kMaxDepth = 1000;

private:
    double Fail();
};
