#pragma once
// Runs script text the way a user's script runs: parsed into a tree, the
// program's statement list evaluated once, the deletions it marked carried
// out. Tests, the script benchmark and `corvex_demo --script` share it.

#include <cstdio>
#include <string>
#include <vector>

class Fizlet;

namespace corvex::test {

struct ScriptRun {
    bool parsed = false;
    // The interpreter's error count and control code after the run (10 and
    // 11 are a shutdown).
    int errorCount = 0;
    int flow = 0;
    // The texts of the message boxes the run showed, in order.
    std::vector<std::string> messages;
    // What output statements wrote, when the run captured it.
    std::string output;
};

// Runs text in f. Output statements write to out when it is given, else
// into the result's output (f's own output file is put back afterwards).
ScriptRun RunScript(Fizlet* f, const std::string& text, FILE* out = nullptr);

// The same in a fresh interpreter without an engine object.
ScriptRun RunScript(const std::string& text, FILE* out = nullptr);

// A global variable of f read back: its number (NaN when it holds no
// number), its text ("<none>" when it holds nothing).
double GlobalNumber(Fizlet* f, const char* name);
std::string GlobalText(Fizlet* f, const char* name);

}  // namespace corvex::test
