#pragma once
// The script binding of a shot's preprocessor settings ("CvxPrepSet"): node
// class 1 is a shot's live settings, node class 10 a stored prep set. One
// attribute table serves both, since a stored set keeps its copies under the
// shot's own attribute numbers.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

// The prep-sets table, ended by a row with a null name.
extern const ExposedAttrSpec kPrepSetAttrTable[];

class CvxPrepSetThing : public CvxEntityThing {
public:
    // nodeClass: kClassShot (index a shot) or kClassPrepSet (index a prep set).
    CvxPrepSetThing(Fizlet* f, int line, int nodeClass, int index);
    FzlRef* Clone() override { return new CvxPrepSetThing(fizlet, line, nodeClass, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;

    bool Live() const;
    // The shot whose settings this binding reaches.
    int Shot();

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    // 1 written, -1 refused (result 0, the table not asked), 0 not a name
    // of this class.
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    // Lens-parameter writes of the live settings: keys (what 'k') or a
    // value ('v'); 0 with the error reported when n is outside 1 to 128.
    int LensWrite(int n, char what, double v);
};

// A binding of the live settings of shot s, or of stored prep set p.
FzlRef* MakeLivePrepBinding(Fizlet* f, int s, int line);
FzlRef* MakePrepSetBinding(Fizlet* f, int p, int line);

// What a "lensparam" attribute name says: the number n and which suffix
// counts ('k' "IsKeyed", 'a' "Animated", 0 none); false for other names.
bool ParseLensParamName(const char* name, int& n, char& suffix);
