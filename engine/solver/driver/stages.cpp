// Splitting a solve into stages: the objects solved together in one pass of
// the solve core, ordered so that what a stage relies on is solved first.

#include <utility>
#include <vector>

#include "engine/solver/driver/crank.h"

namespace {

bool Refining(int mode) { return mode == 1 || mode == 3; }
bool NotSolved(int mode) { return mode == 7 || mode == 9 || mode == 10; }
bool FromScratch(int mode) { return !Refining(mode) && !NotSolved(mode); }

SolverStage* NewStage() {
    SolverStage* s = new SolverStage;
    s->members.Reserve(4);
    return s;
}

}  // namespace

void Crank::AddToStages(SolverStage* stage, Tab<SolverStage*>& stages) {
    for (ObjTrace* m : stage->members)
        if (!m->ignore) {
            stages.Append(stage);
            return;
        }
    delete stage;
}

int Crank::FindStages(Tab<SolverStage*>& stages) {
    std::vector<int> stageOf(nobject, -1);
    auto indexOf = [&](ObjTrace* o) {
        for (int i = 0; i < nobject; i++)
            if (object[i] == o) return i;
        return -1;
    };
    auto other = [&](ObjTrace* o) -> ObjTrace* {
        return (o->otherEye >= 0 && o->otherEye < nobject) ? object[o->otherEye] : nullptr;
    };
    // Adds cam and the moving objects of its lens that are solved with it.
    auto addCameraAndObjects = [&](SolverStage* s, int cam, int stage) {
        s->members.Append(object[cam]);
        stageOf[cam] = stage;
        for (int k = 0; k < nobject; k++) {
            ObjTrace* m = object[k];
            if (!m || !m->is_object || m->lens != object[cam]->lens || m->isIndependent || m->ignore)
                continue;
            s->members.Append(m);
            stageOf[k] = stage;
        }
    };

    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        ObjTrace* p = o ? other(o) : nullptr;
        if (p && p->isIndependent) o->isIndependent = 1;
    }

    SolverStage* main = new SolverStage;
    for (int i = 0; i < nobject; i++)
        if (object[i] && !object[i]->is_object && !object[i]->isIndependent) addCameraAndObjects(main, i, 0);
    AddToStages(main, stages);

    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || o->is_object || !o->isIndependent || stageOf[i] != -1) continue;
        SolverStage* s = NewStage();
        int idx = stages.Count();
        addCameraAndObjects(s, i, idx);
        if (ObjTrace* p = other(o)) addCameraAndObjects(s, indexOf(p), idx);
        AddToStages(s, stages);
    }

    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || !o->is_object || !o->isIndependent || o->ignore || stageOf[i] != -1) continue;
        SolverStage* s = NewStage();
        int idx = stages.Count();
        s->members.Append(o);
        stageOf[i] = idx;
        if (ObjTrace* p = other(o)) {
            s->members.Append(p);
            stageOf[o->otherEye] = idx;
        }
        AddToStages(s, stages);
    }

    // Cameras solved from scratch go in a stage of their own before the
    // moving objects that need them.
    std::vector<char> ownStage(nobject, 0);
    for (int j = 0; j < stages.Count();) {
        SolverStage* st = stages[j];
        int scratchCams = 0, objs = 0, refiningObjs = 0;
        if (!st->camerasRefined)
            for (ObjTrace* m : st->members) {
                if (!m->is_object) {
                    if (FromScratch(m->seed_mode)) scratchCams++;
                } else if (!NotSolved(m->seed_mode)) {
                    objs++;
                    if (Refining(m->seed_mode)) refiningObjs++;
                }
            }
        if (!scratchCams || !objs) {
            j++;
            continue;
        }
        if (refiningObjs)
            CrankMessage(
                "*** Some moving objects are being refined, though their cameras are being solved from "
                "scratch. That's typically an error.");
        for (int k = 0; k < st->members.Count(); k++) {
            ObjTrace* m = st->members[k];
            int mi = indexOf(m);
            if (m->is_object || !FromScratch(m->seed_mode) || mi < 0 || ownStage[mi]) continue;
            SolverStage* cs = NewStage();
            cs->members.Append(m);
            ownStage[mi] = 1;
            if (ObjTrace* p = other(m)) {
                cs->members.Append(p);
                ownStage[m->otherEye] = 1;
            }
            stages.Insert(j, 1, &cs);
        }
        st->camerasRefined = 1;
        j += 2;
    }

    // A stage whose trackers link to another object's comes after it.
    bool swapped = true;
    for (int pass = 0; pass < 20 && swapped; pass++) {
        swapped = false;
        for (int l = 0; l < stages.Count(); l++) {
            bool again;
            do {
                again = false;
                for (ObjTrace* m : stages[l]->members) {
                    int mi = indexOf(m);
                    int master = mi >= 0 ? LinkMaster(mi) : -1;
                    if (master < 0 || master >= nobject) continue;
                    int k = stageOf[master];
                    if (k <= l || k >= stages.Count()) continue;
                    std::swap(stages[l], stages[k]);
                    for (int& s : stageOf) {
                        if (s == l)
                            s = k;
                        else if (s == k)
                            s = l;
                    }
                    swapped = true;
                    l = k;
                    again = true;
                    break;
                }
            } while (again);
        }
    }
    if (swapped) return 0;

    // Refining members settle before those solved from scratch join them.
    for (int i = 0; i < stages.Count();) {
        SolverStage* st = stages[i];
        int refining = 0, scratch = 0;
        if (!st->camerasRefined)
            for (ObjTrace* m : st->members) {
                if (Refining(m->seed_mode)) refining++;
                if (FromScratch(m->seed_mode)) scratch++;
            }
        if (!refining || !scratch) {
            i++;
            continue;
        }
        SolverStage* rs = NewStage();
        for (ObjTrace* m : st->members)
            if (Refining(m->seed_mode)) rs->members.Append(m);
        stages.Insert(i, 1, &rs);
        i += 2;
    }
    return 1;
}

void Crank::ShowStages(Tab<SolverStage*>& stages) {
    if (stages.Count() < 2) return;
    for (int k = 0; k < stages.Count(); k++) {
        RString text;
        for (ObjTrace* m : stages[k]->members) {
            text += " ";
            text += m->name;
        }
        if (stages[k]->camerasRefined) text += "--- cameras being refined here";
        CrankMessage("Stage %d:%s", k + 1, static_cast<const char*>(text));
    }
}
