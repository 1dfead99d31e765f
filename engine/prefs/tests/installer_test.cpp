/*
 * Runs Installer against a registry file in a temporary directory and reads the key's default
 * value back, first after creation and then after an older version was written over it.
 */
#include "engine/prefs/installer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/platform/registry.h"
#include "testsupport/testsupport.h"

namespace {

// Failures come back as marker texts, so a failed comparison shows whether the key or its value
// was absent.
std::string DefaultValue() {
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvex", &key) != ERROR_SUCCESS) return "(no key)";
    char buf[64] = {};
    DWORD type = 0, size = sizeof buf;
    LONG err = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return "(no value)";
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, std::string(buf).size() + 1);  // the length counts the zero
    return buf;
}

TEST(Installer, CreatesTheKeyOnceWithTheVersion) {
    corvex::test::TempDir dir;
    SetRegistryFileName(dir.file("registry").c_str());
    EXPECT_EQ(Installer(), 0);
    EXPECT_EQ(DefaultValue(), "2023.04.1056");

    // An existing key keeps what it holds.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvex", &key), ERROR_SUCCESS);
    const char* older = "2022.01.1000";
    // 13 is the 12 characters plus the closing zero, which DefaultValue expects the stored length
    // to include.
    RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(older), 13);
    RegCloseKey(key);
    EXPECT_EQ(Installer(), 0);
    EXPECT_EQ(DefaultValue(), "2022.01.1000");
}

}  // namespace
