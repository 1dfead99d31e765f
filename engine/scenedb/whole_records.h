#pragma once
// Records put into the open transaction whole, before edits to them that are
// not recorded one by one (made with undo suspended).

class Scene;

// Puts a clone of each of the n records of nodeClass in its place, so that
// the pending records hold each one as it was and taking them back (cancel,
// undo) restores it whole, whatever unrecorded edits follow. False, those
// already put taken back and nothing changed, when a clone cannot be made or
// its undo record kept: an edit made then could not be taken back.
bool RecordWhole(Scene& scene, int nodeClass, const int* records, int n);
