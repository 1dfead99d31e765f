#pragma once
// LightAccess: the typed facade over the lights (node class 6). A data-less
// facet of CvxI.
//
// LATER: the light accessors and light solving are not built yet.

class LightAccess {};
