#pragma once
// A process-wide count of writes to any store: raised by every write,
// recorded or not, and by every new root. What a caller derived from a store
// and kept is current while the count stays where it was.

#include <cstdint>

uint64_t StoreWriteSerial();
void BumpStoreWriteSerial();
