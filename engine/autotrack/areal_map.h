#pragma once
// ArealMap: the 1572-byte per-frame motion-prediction record of a shot (store
// value type 23). Its first word is negative when no map is stored for the frame.

#include <cstdint>

struct ArealMap {
    int32_t state;       // < 0: no map
    int32_t columns;     // 10 in the default record
    int32_t rows;        // 5 in the default record
    uint8_t grid[1560];  // the prediction grid, owned by automatic tracking
};
static_assert(sizeof(ArealMap) == 1572, "areal maps are 1572-byte store records");

// The default record of a shot's map lists: no map, a 10 x 5 grid.
inline ArealMap NoArealMap() {
    ArealMap none{};
    none.state = -1;
    none.columns = 10;
    none.rows = 5;
    return none;
}
