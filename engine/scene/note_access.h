#pragma once
// NoteAccess: the viewport notes (node class 15), short texts placed on the
// views, optionally tied to a shot (by its id) and a frame range. A data-less
// facet of CvxI; notes are addressed by index. Numbers come from the scene's
// next note number and are never reused within a scene.

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

class NoteAccess {
public:
    int NNotes() const;
    // Later notes move down one index.
    void KillNote(int n);
    // Appends a note with the next number and the defaults; its index.
    int NewNote();

    RUID GetNoteID(int n) const;
    int GetNoteNumber(int n) const;
    void SetNoteNumber(int n, int number);
    // "Note%d" with the note's number.
    void GetNoteName(int n, RString& out) const;
    void GetNoteText(int n, RString& out) const;
    void SetNoteText(int n, const char* text);
    PoinT GetNoteLocation(int n) const;
    void SetNoteLocation(int n, const PoinT& p);
    int GetNoteShow(int n) const;
    void SetNoteShow(int n, int show);
    // The shot whose id the note holds; -1 when none has it.
    ShInt GetNoteShot(int n) const;
    // A negative shot stores id 0.
    void SetNoteShot(int n, ShInt s);
    int GetNoteStartFrame(int n) const;
    void SetNoteStartFrame(int n, int frame);
    int GetNoteEndFrame(int n) const;
    void SetNoteEndFrame(int n, int frame);
    int GetNoteColor(int n) const;
    void SetNoteColor(int n, int colour);
    int GetNoteStationary(int n) const;
    void SetNoteStationary(int n, int v);

protected:
    inline CvxI& App();
    inline const CvxI& App() const;
};
