#pragma once
// Parsing helpers of the script tests: a parse into a held tree, and tree
// dumps with the addresses replaced by #1, #2, ... in order of first sight,
// so that dumps compare across runs and shared nodes (variable cells) still
// show as shared.

#include <map>
#include <set>
#include <string>

#include "engine/script/parse_driver.h"
#include "engine/script/tests/script_fixture.h"

namespace corvex::test {

inline std::string MaskAddresses(const std::string& dump) {
    std::map<std::string, int> seen;
    std::string out;
    size_t last = 0;
    for (size_t at = dump.find('['); at != std::string::npos; at = dump.find('[', at + 1)) {
        size_t close = dump.find(']', at);
        if (close == std::string::npos || dump.compare(at + 1, 2, "0x") != 0) continue;
        std::string address = dump.substr(at + 1, close - at - 1);
        auto [it, fresh] = seen.emplace(address, static_cast<int>(seen.size()) + 1);
        out.append(dump, last, at - last);
        out += "[#" + std::to_string(it->second) + "]";
        last = close + 1;
    }
    out.append(dump, last, std::string::npos);
    return out;
}

// The dump with every address left out: the tree's shape alone.
inline std::string Shape(const std::string& dump) {
    std::string out;
    size_t last = 0;
    for (size_t at = dump.find(" [0x"); at != std::string::npos; at = dump.find(" [0x", at + 1)) {
        out.append(dump, last, at - last);
        last = dump.find(']', at) + 1;
    }
    out.append(dump, last, std::string::npos);
    return out;
}

// Every "0x..." address of a dump.
inline std::set<std::string> Addresses(const std::string& dump) {
    std::set<std::string> out;
    for (size_t at = dump.find("[0x"); at != std::string::npos; at = dump.find("[0x", at + 1))
        out.insert(dump.substr(at + 1, dump.find(']', at) - at - 1));
    return out;
}

class ParseTest : public ScriptTest {
protected:
    void TearDown() override {
        if (tree) tree->Release();
        tree = nullptr;
        ScriptTest::TearDown();
    }
    // Parses text (replacing the held tree); true when it parsed.
    bool Parse(const std::string& text, FzlParseStats* stats = nullptr) {
        if (tree) tree->Release();
        tree = ParseScript(fz, text.data(), text.size(), stats);
        return tree != nullptr;
    }
    std::string Dump(FzlRef* v = nullptr) {
        FzlRef* what = v ? v : tree;
        return Printed([&](FILE* f) { what->PrintTree(f, 0); });
    }
    // The held tree's dump with the addresses masked.
    std::string Masked() { return MaskAddresses(Dump()); }

    FzlRef* tree = nullptr;
};

}  // namespace corvex::test
