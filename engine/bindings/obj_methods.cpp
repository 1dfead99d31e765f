// The methods of an object binding.

#include "engine/bindings/obj_bindings.h"
#include "engine/script/fizlet.h"

FzlRef* CvxObjThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    int handled = 0;
    FzlRef* out = MethodCall(name, args, at, handled);
    return handled ? out : FzlRef::FunEval(name, args, at);
}

FzlRef* CvxObjThing::MethodCall(const char*, Tab<FzlRef*>&, int, int& handled) {
    handled = 0;
    return nullptr;
}
