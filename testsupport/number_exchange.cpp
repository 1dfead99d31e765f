/*
 * Carries doubles through text and back, and draws random test inputs.
 */
#include "testsupport/number_exchange.h"

#include <cstdio>
#include <random>
#include <sstream>

#include "testsupport/testsupport.h"

namespace corvex::test {

std::string NumbersLine(const std::vector<double>& v) {
    std::string s;
    char buf[40];
    for (double d : v) {
        // Seventeen significant digits restore a finite double exactly; -1.7976931348623157e+308
        // with its space takes 25 characters, which fits buf.
        std::snprintf(buf, sizeof buf, "%.17g ", d);
        s += buf;
    }
    return s + "\n";
}

std::vector<double> ParseNumbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    double d;
    while (in >> d) out.push_back(d);
    return out;
}

double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(Rng()); }

}  // namespace corvex::test
