#pragma once
// How the engine's own requests (an engine scene, the tests) borrow the
// instance's one application object. Not installed: a host never holds it.

#include "engine/api/corvexlib_instance.h"

namespace CorvexLib {

struct InstanceLending {
    static CvxI* take(CorvexInstance& instance) { return instance.takeApp(); }
    static void giveBack(CorvexInstance& instance, CvxI* app) { instance.returnApp(app); }
    static bool lent(const CorvexInstance& instance) { return instance.appLent(); }
    static bool keep(CorvexInstance& instance) { return instance.keepApp(); }
    static void unkeep(CorvexInstance& instance) { instance.unkeepApp(); }
};

}  // namespace CorvexLib
