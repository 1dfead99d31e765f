#pragma once
// Four-character codes of automatic-tracking configurations and their keys
// (ConfigDB), first character in the high byte. The transfer of a
// configuration's settings is ObjectAccess::AdjustCoarseConfig (its
// definition is in blip_settings.cpp).

constexpr int ConfigCode(const char (&s)[5]) {
    return (static_cast<int>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<int>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<int>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<int>(static_cast<unsigned char>(s[3]));
}
