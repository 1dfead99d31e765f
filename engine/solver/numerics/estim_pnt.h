#pragma once
// Per-tracker cache that a solve's growth stage hands to every point
// estimator. The plain triangulation accepts it and does not consult it.

struct EstimPntCache {
    int unused = 0;
};
