// Copying and pasting phases as a "PhaseClipboard" XML document: generic
// fields, stored parameters, stored tracker selections and the connections
// among the copied phases. Solve results, the has-been-run flag, the main
// object and the scripting layer's attributes are not carried.
//
// A pasted document is outside text (a file or the platform clipboard), so
// every value is parsed in full before it is used, and the counts that would
// grow a store (key index, parameter number, input slot) are bounded by what
// the document itself holds: a writer of this form never exceeds them.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/platform/files.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/xmlnode.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPh = kClassPhase;
// Pasting accepts a document solely when its root element has this name, so changing it makes
// previously copied documents paste as nothing.
constexpr const char* kRootName = "PhaseClipboard";
constexpr const char* kClipFile = "phaseclip.xml";

// ---- writing ----

void AddInt(XMLNode* n, const char* name, int v) {
    // The value is turned into decimal text that ParseLong can read back whole; the three Add
    // helpers differ just in the format they use.
    RString s;
    s.SPrintf("%d", v);
    n->AddAttr(name, s);
}

void AddDouble(XMLNode* n, const char* name, double v) {
    RString s;
    // %lg keeps six significant digits, so 1234.5678 is written as 1234.57 and a pasted value can
    // differ slightly from the copied one.
    s.SPrintf("%lg", v);
    n->AddAttr(name, s);
}

void AddRuid(XMLNode* n, const char* name, RUID v) {
    RString s;
    s.SPrintf("%lld", static_cast<long long>(v));
    n->AddAttr(name, s);
}

// A child appended to parent; the parent keeps the only reference.
XMLNode* NewChild(XMLNode* parent, const char* name) {
    // AddChild hands back a reference of its own besides the parent's. Releasing it here lets the
    // final Release of the root free the whole tree; the returned pointer is borrowed and must not
    // be released again. It can be null, which callers check.
    XMLNode* c = parent->AddChild(name, "");
    if (c) c->Release();
    return c;
}

// Snaps to the nearest multiple of 0.05: 1.37 / 0.05 is 27.4, which rounds to 27 and gives 1.35.
double RoundToTwentieth(double v) { return std::round(v / 0.05) * 0.05; }

// ---- reading ----

const RString* Attr(const XMLNode* n, const char* name) {
    // The first attribute of that name wins. The result points at the node's own value, so it must
    // not be used once the document has been released; null means the attribute is absent, which
    // callers keep apart from an empty value.
    for (int i = 0; i < n->AttrCount(); i++)
        if (std::strcmp(n->AttrName(i), name) == 0) return &n->AttrValue(i);
    return nullptr;
}

// Whole-text parses: a value with trailing rubbish, out of range or empty
// counts as absent.
bool ParseLong(const char* text, long long lo, long long hi, long long& out) {
    if (!text || !*text) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // "12px" fails because parsing stops at the p, and "px" fails because nothing was consumed. On
    // failure out is left as it was, so a caller's default survives.
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool AttrInt(const XMLNode* n, const char* name, int& out) {
    const RString* s = Attr(n, name);
    long long v = 0;
    // The limits are those of a 32-bit int, which makes the narrowing cast below lossless:
    // 3000000000 is refused, not wrapped to a negative number.
    if (!s || !ParseLong(*s, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool AttrRuid(const XMLNode* n, const char* name, RUID& out) {
    const RString* s = Attr(n, name);
    long long v = 0;
    if (!s || !ParseLong(*s, INT64_MIN, INT64_MAX, v)) return false;
    out = static_cast<RUID>(v);
    return true;
}

bool AttrDouble(const XMLNode* n, const char* name, double& out) {
    const RString* s = Attr(n, name);
    const char* text = s ? static_cast<const char*>(*s) : nullptr;
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Same rule as ParseLong: the whole text has to be one number, and 1e999, which overflows a
    // double, counts as absent.
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

bool IsNamed(const XMLNode* n, const char* name) { return std::strcmp(n->name, name) == 0; }

// Counts direct children only. Pasting uses the result as an upper bound for parameter and slot
// numbers, so a large index must be backed by as many elements in the document.
int CountChildren(const XMLNode* n, const char* name) {
    int count = 0;
    for (int i = 0; i < n->ChildCount(); i++) count += IsNamed(n->Child(i), name) ? 1 : 0;
    return count;
}

// An id parameter names an object, a tracker or a mesh.
bool RuidInScene(const CvxI& app, RUID id) {
    return app.FindObj(id) >= 0 || app.GetTrackerByID(id) >= 0 ||
           app.FindIndexByRUID(id, kClassMesh, 53) >= 0;
}

std::string ClipPath() {
    // The folder name arrives as a malloc'd string owned by this function, hence the free after it
    // is copied. An empty result means there is no user folder, and both clipboard functions give
    // up on it.
    char* folder = FindUserFolder();
    if (!folder) return std::string();
    std::string path = std::string(folder) + "/" + kClipFile;
    std::free(folder);
    return path;
}

}  // namespace

void PhaseAccess::CopyPhasesToFile(const char* path, int all) {
    CvxI& app = App();
    // Holds record indices. From here on a phase is known in the document by its position in this
    // list, not by its index or id: with records 2, 5 and 7 chosen, the document numbers them 0, 1
    // and 2.
    std::vector<int> chosen;
    if (all) {
        for (int i = 0; i < NPhase(); i++) chosen.push_back(i);
    } else {
        // A selection entry that no longer resolves to a record gives a negative index and is left
        // out.
        for (int k = 0; k < NSelPhase(); k++)
            if (SelPhase(k) >= 0) chosen.push_back(SelPhase(k));
    }
    const int n = static_cast<int>(chosen.size());
    PoinT centre(0, 0);
    // Positions are stored relative to the rounded mean, so the group can be pasted around another
    // point with its layout kept. For x of 1.0 and 1.74 the mean 1.37 becomes 1.35 and the offsets
    // are -0.35 and 0.39; pasted at 10 they land on 9.65 and 10.39. The test also keeps an empty
    // choice from dividing by zero.
    if (n > 0) {
        for (int i : chosen) centre += GetPhasePos(i);
        centre = PoinT(RoundToTwentieth(centre.x / n), RoundToTwentieth(centre.y / n));
    }
    // Runs parallel to chosen, so that an input's id can be turned into a document number when the
    // connections are written.
    std::vector<RUID> ids;
    for (int i : chosen) ids.push_back(GetPhaseID(i));

    XMLNode* root = new XMLNode(kRootName, "");
    for (int k = 0; k < n; k++) {
        const int i = chosen[size_t(k)];
        XMLNode* ph = NewChild(root, "Phase");
        if (!ph) continue;
        RString text;
        // Pasting does not read phno or kname back: it numbers phases by the order of their
        // elements and identifies the kind by its number.
        AddInt(ph, "phno", k);
        AddInt(ph, "kind", GetPhaseKind(i));
        GetPhaseKindName(i, text);
        ph->AddAttr("kname", text);
        GetPhaseName(i, text);
        ph->AddAttr("name", text);
        GetPhaseNote(i, text);
        ph->AddAttr("note", text);
        AddInt(ph, "isRoot", GetPhaseIsRoot(i) ? 1 : 0);
        const PoinT pos = GetPhasePos(i), size = GetPhaseSize(i);
        AddDouble(ph, "px", pos.x - centre.x);
        AddDouble(ph, "py", pos.y - centre.y);
        AddDouble(ph, "sx", size.x);
        AddDouble(ph, "sy", size.y);
        AddInt(ph, "color", GetPhaseColor(i));

        // The object is needed for parameter names and typed values, and is deleted at the end of
        // each pass. For a kind the factory does not know it is null; the record then goes out
        // with its generic fields and tracker list but no Param elements.
        std::unique_ptr<Phase> phase(GetPhase(i));
        const int npar = phase ? phase->NPar() : 0;
        for (int p = 0; p < npar; p++) {
            XMLNode* par = NewChild(ph, "Param");
            if (!par) continue;
            const int attr = kPhaseParamBase + p;
            // The type found in the record decides which value is written. A parameter of a type
            // without a case below still gets its Param element, so the numbers run on without
            // gaps and pasting can use their count as a bound.
            const int type = app.GetSafeType(kPh, i, attr);
            AddInt(par, "pno", p);
            AddInt(par, "type", type);
            phase->GetParName(p, text, 0);
            par->AddAttr("name", text);
            switch (type) {
                case kNodeList:
                    // A list that is not an animated parameter is written without any keys, and
                    // pasting makes the same check before it stores one.
                    if (phase->IsAnimPar(p)) {
                        const int keys = app.GetCount(kPh, i, attr);
                        for (int kno = 0; kno < keys; kno++) {
                            GenKey key{};
                            app.Get(kTypeGenKey, &key, sizeof key, kPh, i, attr, kno);
                            XMLNode* kn = NewChild(par, "Key");
                            if (!kn) continue;
                            AddInt(kn, "kno", kno);
                            AddInt(kn, "frame", key.frame);
                            // Of the key's values just the first travels, along with its frame and
                            // type; pasting passes zeros for the other two values when it rebuilds
                            // the key.
                            AddDouble(kn, "value", key.v[0]);
                            AddInt(kn, "keyt", key.type);
                        }
                    }
                    break;
                case kTypeInt:
                    AddInt(par, "ival", phase->GetParI(p));
                    break;
                case kTypeDouble:
                    AddDouble(par, "dval", phase->GetParD(p));
                    break;
                case kTypeString:
                    phase->GetParS(p, text);
                    par->AddAttr("sval", text);
                    break;
                case kTypeLongID:
                    AddRuid(par, "idval", app.GetRUID(kPh, i, attr));
                    break;
                default:
                    break;
            }
        }
        // This is the stored list, attribute 10, and not the selection override in attribute 24.
        const int nsel = app.GetCount(kPh, i, kPhTrackers);
        if (nsel > 0) {
            XMLNode* sel = NewChild(ph, "TrkSelection");
            for (int s = 0; sel && s < nsel; s++) {
                const RUID id = app.GetRUID(kPh, i, kPhTrackers, s);
                XMLNode* one = NewChild(sel, "Selected");
                if (!one) continue;
                const TkInt t = app.GetTrackerByID(id);
                text = "";
                if (t >= 0) app.GetTrackerName(t, text);
                // The name is there for someone reading the document; pasting finds the tracker by
                // idval alone. It is empty when the id names no tracker.
                one->AddAttr("name", text);
                AddRuid(one, "idval", id);
            }
        }
    }
    // Connections must follow the phases, because pasting resolves each Connect against the phases
    // it has already created when it meets this element.
    XMLNode* connections = NewChild(root, "Connections");
    for (int k = 0; connections && k < n; k++) {
        const int i = chosen[size_t(k)];
        for (int j = 0; j < NPhaseInput(i); j++) {
            const RUID from = GetPhaseInputID(i, j);
            int source = -1;
            // Finds the feeding phase among the copied ones. With records 2, 5 and 7 chosen, a
            // slot 0 of record 7 fed by 5 becomes iphase 2, input 0, source 1. A slot that is
            // empty, or fed by a phase outside the copy, gets source -1.
            for (int m = 0; m < n && from != 0; m++)
                if (ids[size_t(m)] == from) {
                    source = m;
                    break;
                }
            // Unconnected slots are written too, so a phase with slots 0 to j contributes j + 1
            // elements and each slot number stays below the total, which is the limit pasting
            // applies.
            XMLNode* c = NewChild(connections, "Connect");
            if (!c) continue;
            AddInt(c, "iphase", k);
            AddInt(c, "input", j);
            AddInt(c, "source", source);
        }
    }
    root->WriteFile(path);  // a failed write is not reported
    root->Release();
}

int PhaseAccess::PastePhasesFromFile(const char* path, PoinT& at) {
    CvxI& app = App();
    // The document is reference counted and each way out of this function has to release it; root
    // and the element pointers below merely borrow from it.
    XMLNode* doc = new XMLNode;
    if (!doc->ReadFile(path)) {
        doc->Release();
        return 0;
    }
    // With a declaration the document's one element is the root.
    const XMLNode* root = doc;
    // A node with no name or named "xml" is a wrapper, not the root element. It must hold exactly
    // one child; otherwise root becomes null and the document is refused.
    if (doc->name.Len() == 0 || std::strcmp(doc->name, "xml") == 0)
        root = doc->ChildCount() == 1 ? doc->Child(0) : nullptr;
    if (!root || !IsNamed(root, kRootName)) {
        doc->Release();
        return 0;
    }
    // Done after the root has been accepted, so a refused file leaves the current selection alone;
    // from here the selection collects the pasted phases.
    ClearPhaseSel();
    // Entry k is the id of the document's phase k, or 0 when it could not be created. Ids are kept
    // because SetPhaseInputID takes the source as an id.
    std::vector<RUID> made;
    for (int c = 0; c < root->ChildCount(); c++) {
        const XMLNode* el = root->Child(c);
        if (IsNamed(el, "Phase")) {
            if (!Attr(el, "kind")) continue;
            int kind = 0;
            const int i = AttrInt(el, "kind", kind) ? NewPhase(kind) : -1;
            if (i < 0) {
                // The placeholder keeps later phases on their numbers. If the second of three has
                // an unknown kind, the list is id, 0, id, and a Connect with source 2 still
                // reaches the third.
                made.push_back(0);
                continue;
            }
            SetPhaseSel(i, 1);
            made.push_back(GetPhaseID(i));
            // A name already in use, letter case ignored, is not taken over, and the new phase
            // keeps the one it was created with. This also covers two phases of the same name
            // within one document.
            if (const RString* name = Attr(el, "name"))
                if (GetPhaseByName(*name) < 0) SetPhaseName(i, *name);
            if (const RString* note = Attr(el, "note")) SetPhaseNote(i, *note);
            int isRoot = 0;
            // An existing root is not displaced: the document's root mark counts only while the
            // scene has none, so the first marked phase wins.
            if (AttrInt(el, "isRoot", isRoot) && isRoot != 0 && GetRootPhase() < 0) SetRootPhase(i);
            double v = 0;
            // at is read as the group's centre and is not modified. Missing or malformed numbers
            // leave the defaults standing: the position is at itself and the size 2 by 1.
            PoinT pos = at, size(2, 1);
            if (AttrDouble(el, "px", v)) pos.x += v;
            if (AttrDouble(el, "py", v)) pos.y += v;
            if (AttrDouble(el, "sx", v)) size.x = v;
            if (AttrDouble(el, "sy", v)) size.y = v;
            SetPhasePos(i, pos);
            SetPhaseSize(i, size);
            int colour = 0;
            if (AttrInt(el, "color", colour)) SetPhaseColor(i, colour);

            // Parameters are set through an object for the new record, whose inputs are not
            // connected yet. If there is no object, the phase stays with the generic fields set
            // above.
            std::unique_ptr<Phase> phase(GetPhase(i));
            if (!phase) continue;
            // A document of this form lists its parameters 0, 1, ...: a number
            // past the count of its own Param elements is not one of them.
            const int nParams = CountChildren(el, "Param");
            for (int p = 0; p < el->ChildCount(); p++) {
                const XMLNode* par = el->Child(p);
                int type = 0, pno = 0;
                if (IsNamed(par, "TrkSelection")) {
                    for (int s = 0; s < par->ChildCount(); s++) {
                        RUID id = 0;
                        const XMLNode* one = par->Child(s);
                        if (!IsNamed(one, "Selected") || !AttrRuid(one, "idval", id)) continue;
                        // Ids are matched against this scene, and a tracker that does not exist
                        // here is dropped from the selection.
                        const TkInt t = app.GetTrackerByID(id);
                        if (t >= 0) phase->SetParSelected(t, 1);
                    }
                    continue;
                }
                if (!IsNamed(par, "Param") || !AttrInt(par, "type", type) || !AttrInt(par, "pno", pno))
                    continue;
                // With four Param elements, numbers 0 to 3 pass and 4 is skipped, before the
                // number is used to form an attribute index.
                if (pno < 0 || pno >= nParams) continue;
                const int attr = kPhaseParamBase + pno;
                switch (type) {
                    case kNodeList: {
                        if (!phase->IsAnimPar(pno)) break;
                        for (int k = 0; k < par->ChildCount(); k++) {
                            const XMLNode* kn = par->Child(k);
                            int kno = 0, frame = 0, keyt = 0;
                            double value = 0;
                            if (!IsNamed(kn, "Key") || !AttrInt(kn, "kno", kno) ||
                                !AttrInt(kn, "frame", frame) || !AttrDouble(kn, "value", value))
                                continue;
                            // Keys fill the list in order: an index past its end
                            // would grow the list by the gap.
                            if (kno < 0 || kno > app.GetCount(kPh, i, attr)) continue;
                            if (!AttrInt(kn, "keyt", keyt)) keyt = 0;
                            const GenKey key = MakeGenKey(value, 0, 0, frame, keyt);
                            app.Set(kTypeGenKey, &key, sizeof key, kPh, i, attr, kno);
                        }
                        break;
                    }
                    case kTypeInt: {
                        int v = 0;
                        if (AttrInt(par, "ival", v)) phase->SetParI(pno, v);
                        break;
                    }
                    case kTypeDouble: {
                        double v = 0;
                        if (AttrDouble(par, "dval", v)) phase->SetParD(pno, v);
                        break;
                    }
                    case kTypeString:
                        if (const RString* s = Attr(par, "sval")) phase->SetParS(pno, *s);
                        break;
                    case kTypeLongID: {
                        // Kept as is so that it refers to the same object; an id
                        // that names nothing in this scene is left empty.
                        RUID id = 0;
                        // The id is written straight to the record; 0 is stored for an id of 0 or
                        // one unknown here, while an unreadable attribute leaves the parameter as
                        // it was.
                        if (AttrRuid(par, "idval", id))
                            app.SetRUID(id != 0 && RuidInScene(app, id) ? id : 0, kPh, i, attr);
                        break;
                    }
                    default:
                        break;
                }
            }
            // The document's numbers are outside text: each is brought into
            // its row's range before anything runs the phase.
            VerifyPhaseParams(phase.get());
        } else if (IsNamed(el, "Connections")) {
            // One Connect per slot in a document of this form: a slot number
            // past their count is not one of them.
            const int nConnects = CountChildren(el, "Connect");
            for (int k = 0; k < el->ChildCount(); k++) {
                const XMLNode* con = el->Child(k);
                int iphase = 0, input = 0, source = 0;
                if (!IsNamed(con, "Connect") || !AttrInt(con, "iphase", iphase) ||
                    !AttrInt(con, "input", input) || !AttrInt(con, "source", source))
                    continue;
                // Counts the phases met so far, so a Connect can refer only to Phase elements that
                // come before it in the document.
                const int n = static_cast<int>(made.size());
                if (iphase < 0 || iphase >= n || source >= n || input < 0 || input >= nConnects) continue;
                // SetPhaseInputID wants the record's index, so the stored id is looked up again; a
                // phase that could not be created has nothing to connect and is skipped.
                const int i = made[size_t(iphase)] ? FindPhase(made[size_t(iphase)]) : -1;
                if (i < 0) continue;
                // SetPhaseInputID refuses a connection that would close a loop.
                SetPhaseInputID(i, input, source < 0 ? 0 : made[size_t(source)]);
            }
        }
    }
    doc->Release();
    return 1;
}

void PhaseAccess::CopyPhasesToClipboard() {
    const std::string path = ClipPath();
    if (path.empty()) return;
    // The 0 asks for the selected phases. The document goes through the file, whose text is then
    // read back as the clipboard contents.
    CopyPhasesToFile(path.c_str(), 0);
    // BigGulp's text is malloc'd and freed here once SetClip has been given it; when it is null
    // the clipboard is left untouched.
    if (char* text = BigGulp(path.c_str())) {
        SetClip(text);
        std::free(text);
    }
}

int PhaseAccess::PastePhasesFromClipboard(PoinT& at) {
    // The platform's clipboard text; the library build keeps none.
    std::vector<char> buffer(1 << 20);
    // The buffer offers 1 << 20, or 1048576, bytes and has to outlive text, which may lie inside
    // it until BigBurp has written it out.
    const char* text = GetClip(buffer.data(), static_cast<int>(buffer.size()));
    if (!text) return 0;
    const std::string path = ClipPath();
    // The text replaces the same file that copying uses, so pasting from the clipboard and from a
    // file share one parser. Without a folder, or when the write fails, the answer is 0 and the
    // scene is unchanged.
    if (path.empty() || !BigBurp(path.c_str(), text)) return 0;
    return PastePhasesFromFile(path.c_str(), at);
}
