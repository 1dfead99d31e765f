#pragma once
// The built-in configuration block: the tuning values of automatic tracking
// held inside the library in the binary configuration form (the magic "gfcs",
// then 184 entries of configuration code, parameter code, number, text length
// and text): six coarse motion profiles ("ccf0" .. "ccf4", "crpn", each marked
// "ccft" 1), the stereo and random-dot stereo search windows ("ster",
// "rdst"), the global defaults ("glob": "dcor" names "ccf1" for new objects)
// and the automatic frame selection ("afsl"). No configuration file is read.

#include <cstddef>
#include <cstdint>

class ConfigDB;

// The block's bytes (3,791 of them), made once.
const uint8_t* BuiltinConfigBlock(size_t* size);

// Loads a block of that form into db: its magic read in native or reversed
// byte order (reversed: every integer, number and length reversed too), then
// its entries; a text entry stores its text, the others their number. 1 when
// the whole block was read; 0 for a wrong magic (db untouched) or for a block
// that ends inside an entry (the entries before it stay stored).
int LoadConfigBlock(ConfigDB& db, const void* block, size_t size);

// The built-in block into the engine's database (what the engine instance
// does at start).
int LoadBuiltinConfig();
