#pragma once
// Re-rooting a hierarchy, and the colours of new hierarchy objects.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// Reverses the parent chain above the target so that it becomes the root;
// the reversed joints keep their places and the old root's single mesh moves
// to the target without moving in the world.
class ArbRooter {
public:
    ArbRooter(CvxI* app, Pint target);
    ~ArbRooter() = default;
    ArbRooter(const ArbRooter&) = delete;
    ArbRooter& operator=(const ArbRooter&) = delete;

    // 1 when done (or nothing to do); 0, nothing changed, when a done object
    // or the locked mesh would refuse its part.
    int Go();
    void Explore(Pint o, const Transform& parentAccum);
    void ActiveIngredient();
    void MakeRoot(Pint x);
    void Repivot();
    int ObjIdx(Pint o) const;

private:
    // 1 when every write the operation makes would be accepted.
    int Writable(Mint mesh);

    CvxI* app_;
    Pint target_;
    Pint oldRoot_ = -1;
    Mint mesh_ = -1;
    Tab<Pint> objs_;
    int nObj_ = 0;
    Tab<Transform> accum_;
    Tab<char> changed_;
};

// The next display colour (0x00BBGGRR) of a walk around a 576-step hue
// circle in strides of 241, every component within 63 .. 255.
int ArbRandomColor();
