#pragma once
// Runs a test once on the plain half conversion (false) and once on the
// processor's conversion instructions (true; skipped where there are none).

#include <gtest/gtest.h>

#include "engine/platform/cpu_features.h"

class HalfFormsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        CheckCPUFeatures();
        saved = cpu_features;
        if (GetParam()) {
            if (!(saved & kCpuF16C)) GTEST_SKIP() << "no half conversion instructions";
        } else {
            cpu_features &= ~kCpuF16C;
        }
    }
    void TearDown() override { cpu_features = saved; }
    int saved = 0;
};
