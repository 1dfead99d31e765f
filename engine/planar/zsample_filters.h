#pragma once
// Start-up of the planar tracker's sampling filters.

// LATER: builds the planar tracker's sampling filter tables once at engine
// start; until the planar tracker samples through them nothing is built.
void ZBuildZSampleFilters();
