// A script that uses every rule of the grammar, and its tree and symbol
// table as recorded (addresses masked; rerun with CORVEX_RECORD_FIXTURES set
// to record them again after a deliberate change).

#include <gtest/gtest.h>

#include <string>

#include "engine/script/tests/parse_fixture.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using AllRulesTest = ParseTest;

TEST_F(AllRulesTest, EveryRuleAndTheRecordedDump) {
    std::string script = ReadFile(std::string(CORVEX_TEST_DATA) + "/all_rules.fzl");
    ASSERT_FALSE(script.empty());
    FzlParseStats stats;
    ASSERT_TRUE(Parse(script, &stats)) << (messages.texts.empty() ? "" : messages.texts[0]);
    for (int r = 1; r <= kSlrRules; ++r) EXPECT_GT(stats.reduced[r], 0) << "rule " << r;
    std::string dump = Printed([&](FILE* f) {
        tree->PrintTree(f, 0);
        fz->DumpSym(f);
    });
    ExpectAsRecorded(std::string(CORVEX_TEST_DATA) + "/all_rules.dump", MaskAddresses(dump));
    EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
}  // namespace corvex::test
