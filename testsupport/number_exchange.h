#pragma once
// Numbers handed to a Python reference as text and read back from its
// output, and the uniform random draws the numeric tests feed it.

#include <string>
#include <vector>

namespace corvex::test {

// The numbers as one text line, each at full double precision.
std::string NumbersLine(const std::vector<double>& v);

// Every number in text, in order, up to the first thing that is not one.
std::vector<double> ParseNumbers(const std::string& text);

// A draw from [lo, hi) of the test's generator Rng().
double Uniform(double lo, double hi);

}  // namespace corvex::test
