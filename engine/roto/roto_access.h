#pragma once
// RotoAccess and FlexAccess: the typed facades over roto splines (node
// classes 8 and 9) and over flexes and 2-D curves (classes 11-13). Data-less
// facets of CvxI.
//
// LATER: the roto, flex and curve accessors belong to the roto subsystem and
// are not built yet.

class RotoAccess {};

class FlexAccess {};
