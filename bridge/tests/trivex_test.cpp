/*
 * Links against the library and expects version 1.
 */
#include <gtest/gtest.h>

namespace Trivex {
// Must match trivex.cpp's signature, or linking fails.
int libraryVersion();
}

TEST(TrivexLibrary, Loads) { EXPECT_EQ(Trivex::libraryVersion(), 1); }
