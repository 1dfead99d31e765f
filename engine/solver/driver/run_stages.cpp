// Running the solve stages: each stage is one pass of the solve core over its
// members, with every other trace switched off for its duration. Later
// stages see what the earlier ones left in the traces.

#include "engine/solver/driver/crank.h"

int Crank::RunStages(Tab<SolverStage*>& stages) {
    const int n = stages.Count();
    for (int k = 0; k < n; k++) {
        SolverStage* st = stages[k];
        if (n > 1) {
            RString text;
            for (ObjTrace* m : st->members) {
                text += " ";
                text += m->name;
            }
            if (st->camerasRefined) text += "--- cameras being refined";
            CrankMessage("Performing stage %d: %s", k + 1, static_cast<const char*>(text));
        }
        if (!RunStage(st)) return 0;
        if (PleaseCancel() && k + 1 < n) {
            CrankMessage("*** Won't process any additional stages.");
            break;
        }
    }
    return 1;
}

int Crank::RunStage(SolverStage* stage) {
    for (int l = 0; l < nlens; l++) {
        if (!lens[l]) continue;
        lens[l]->original_lens_mode = lens[l]->lens_mode;
        lens[l]->lens_mode = 0;
    }
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o) continue;
        o->original_ignore = o->ignore;
        o->ignore = 1;
        o->original_seed_mode = o->seed_mode;
        o->seed_mode = 7;
    }

    for (ObjTrace* m : stage->members) {
        m->ignore = m->original_ignore;
        if (m->ignore) continue;
        LensTrace* l = m->lens;
        if (m->is_object) {
            m->seed_mode = m->original_seed_mode;
            // A moving object solves its camera's lens only when the camera
            // itself is not solved (Disabled).
            if (l && l->camera && l->camera->original_seed_mode == 7) l->lens_mode = l->original_lens_mode;
        } else if (stage->camerasRefined) {
            m->did_prerefine = 1;
            m->seed_mode = m->tripod ? 3 : 1;
            if (l) l->lens_mode = l->original_lens_mode;
        } else {
            m->seed_mode = m->original_seed_mode;
            if (l) l->lens_mode = l->original_lens_mode;
        }
    }

    // An independent object leaves the lens of a camera solved elsewhere alone.
    if (stage->members.Count() && stage->members[0]->is_object && stage->members[0]->isIndependent) {
        for (ObjTrace* m : stage->members) {
            LensTrace* l = m->lens;
            if (l && l->lens_mode != 0 && l->camera && l->camera->original_ignore == 0) l->lens_mode = 0;
        }
    }

    const int result = CrankShaft();

    for (int l = 0; l < nlens; l++)
        if (lens[l]) lens[l]->lens_mode = lens[l]->original_lens_mode;
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o) continue;
        o->ignore = o->original_ignore;
        o->seed_mode = o->original_seed_mode;
    }
    return result;
}
