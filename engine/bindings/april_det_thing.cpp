// The tag detector's script wrapper over this build's placeholder detector.

#include <cstdio>

#include "engine/bindings/tool_bindings.h"
#include "engine/platform/placeholders.h"

CvxAprilDetThing::CvxAprilDetThing(Fizlet* f, int at, int fam)
    : family(fam), detector(new AprilDetector(fam)) {
    fizlet = f;
    line = at;
}

CvxAprilDetThing::~CvxAprilDetThing() { delete detector; }

// A copy gets a detector of its own, so no two wrappers share one.
FzlRef* CvxAprilDetThing::Clone() { return new CvxAprilDetThing(fizlet, line, family); }

void CvxAprilDetThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "CvxAprilDet %p", static_cast<void*>(detector));
}

double CvxAprilDetThing::Compare(FzlRef* other) {
    auto* o = dynamic_cast<CvxAprilDetThing*>(other);
    if (!o) return 1;
    if (o->detector == detector) return 0;
    return o->detector < detector ? 1 : -1;
}

int CvxAprilDetThing::SetAttr(const char*, FzlRef*, FzlRef*) {
    if (fizlet) fizlet->ExecError("the tag detector is not available in this build", line);
    return 0;
}
