// Every input the inter-process fuzz target once stopped on, run again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/ipc_probe.h"

namespace {

// Replays each file in the fixture directory through the probe as raw bytes, looking at no return
// value.
TEST(IpcFuzzFixtures, KeptInputsRunClean) {
    const std::filesystem::path dir = std::filesystem::path(CORVEX_TEST_DATA) / "ipc_fuzz";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        corvex::fuzz::ProbeIpc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    // An empty directory would otherwise pass without probing anything; a missing one already
    // fails, as directory_iterator throws.
    EXPECT_GT(count, 0);
}

}  // namespace
