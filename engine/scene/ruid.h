#pragma once
// RUID: the signed 64-bit unique id of a scene item, made from the system
// clock in 100 ns ticks since 1601-01-01 UTC and strictly increasing within a
// process. 0 means "no item".

#include <atomic>
#include <cstdint>

class RString;

typedef int64_t RUID;

// The largest id handed out so far in this process (0 before the first).
// Atomic: ids are also made off the document's thread (a camera-raw helper's
// shared area is named with one).
extern std::atomic<RUID> RUID_high_water;

// A new id, larger than every id made before in this process: the clock's
// tick count, or the high-water mark plus one when the clock has not moved
// past it (ids made within one tick, or while the clock steps back).
RUID CreateNewRUID();

// The clock CreateNewRUID reads (100 ns ticks since 1601). Null restores the
// system clock. Returns the clock that was in use. For tests and tools that
// need a controlled clock; not thread-safe.
typedef int64_t (*RUIDClock)();
RUIDClock SetRUIDClock(RUIDClock clock);
// The current reading of that clock.
int64_t ReadRUIDClock();

// The id attribute of the items of a node class; -1 for the classes without
// ids (scene settings, blips, spline and curve point keys).
int RUIDAttrOfClass(int nodeClass);

// The text shown when the clock runs behind a scene's ids by gapSeconds
// (more than a minute): "Unsynchronized clocks, ... for another N <unit>.
// Corvex must quit."
void ClockGapMessage(double gapSeconds, RString& out);
