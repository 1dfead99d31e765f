/*
 * Pairs a list binding with an element binding for each writable kind of preference. The list
 * counts the rows and makes the elements; an element carries its row number in idx[0] and goes to
 * the store only when an attribute is read or written. Values are therefore not cached, and two
 * bindings of one row see the same value. Colour tables and lens presets have no element class:
 * their lists hand out names as plain strings.
 */
#pragma once
// The script bindings of the engine's preferences, which need no scene: the
// described preferences ("Pref"), the colour preferences ("ColorPref"), the
// remembered folders ("FolderPref"), and the read-only name lists of the
// colour lookup tables and lens presets.

#include "engine/bindings/binding_thing.h"

class CvxPrefListThing : public CvxEntityListThing {
public:
    CvxPrefListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxPrefListThing(fizlet, line); }
    int Count() override;
    // Lets a script read a preference straight from the list by its script key. An unknown key
    // gives null without an error, whereas SetAttr reports one.
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
    FzlRef* OwnFunEval(const char* name, Tab<FzlRef*>& args, int line, int& handled) override;
};

class CvxPrefThing : public CvxBindingThing {
public:
    CvxPrefThing(Fizlet* f, int line, int record);
    // The copy carries the row number and no value, so it reads what the store holds when asked,
    // not what it held at the time of cloning.
    FzlRef* Clone() override { return new CvxPrefThing(fizlet, line, idx[0]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

class CvxColorPrefListThing : public CvxEntityListThing {
public:
    CvxColorPrefListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxColorPrefListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
    // Finds a row by the colour's own number, which is searched for and not taken as a position in
    // the list.
    FzlRef* OwnFunEval(const char* name, Tab<FzlRef*>& args, int line, int& handled) override;
};

class CvxColorPrefThing : public CvxBindingThing {
public:
    CvxColorPrefThing(Fizlet* f, int line, int row);
    FzlRef* Clone() override { return new CvxColorPrefThing(fizlet, line, idx[0]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

class CvxFolderPrefListThing : public CvxEntityListThing {
public:
    CvxFolderPrefListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxFolderPrefListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxFolderPrefThing : public CvxBindingThing {
public:
    CvxFolderPrefThing(Fizlet* f, int line, int folder);
    FzlRef* Clone() override { return new CvxFolderPrefThing(fizlet, line, idx[0]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

class CvxColorMapListThing : public CvxEntityListThing {
public:
    CvxColorMapListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxColorMapListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxLensPresetListThing : public CvxEntityListThing {
public:
    CvxLensPresetListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxLensPresetListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};
