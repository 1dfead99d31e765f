#pragma once
// PhaseAccess: the typed facade over the solve pipeline phases (node class
// 14). A data-less facet of CvxI.
//
// LATER: the phase accessors belong to the solve pipeline and are not built yet.

class PhaseAccess {};
