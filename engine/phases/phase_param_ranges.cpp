// Bringing a phase's stored numbers back into the ranges of its parameter
// table. Parameters arrive from outside text (a pasted clipboard document, an
// opened scene), and the kinds size frame loops and work arrays from them:
// each spinner row's range is the bound a kind may rely on.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/phases/phase.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPh = kClassPhase;

// A row's range and default in stored units (the table gives display units;
// a negative scale turns the range round).
struct StoredRange {
    double lo = 0, hi = 0, dflt = 0;
};

bool RangeOf(const GUITxSpec& row, StoredRange& out) {
    if (!row.IsSpinner()) return false;
    const GUIRange r = row.Range();
    const double scale = row.Scaling();
    if (!std::isfinite(scale) || scale == 0 || !std::isfinite(r.min) || !std::isfinite(r.max)) return false;
    out.lo = std::min(r.min / scale, r.max / scale);
    out.hi = std::max(r.min / scale, r.max / scale);
    const double d = row.dflt ? std::strtod(row.dflt, nullptr) / scale : 0.0;
    out.dflt = std::isfinite(d) ? std::clamp(d, out.lo, out.hi) : std::clamp(0.0, out.lo, out.hi);
    return out.lo <= out.hi;
}

double ClampDouble(double v, const StoredRange& r) {
    return std::isfinite(v) ? std::clamp(v, r.lo, r.hi) : r.dflt;
}

int ClampInt(int v, const StoredRange& r) {
    const double lo = std::max(std::ceil(r.lo), double(INT_MIN)),
                 hi = std::min(std::floor(r.hi), double(INT_MAX));
    if (lo > hi) return v;
    if (v < lo) return static_cast<int>(lo);
    if (v > hi) return static_cast<int>(hi);
    return v;
}

}  // namespace

int VerifyPhaseParams(Phase* phase) {
    if (!phase || !phase->engine || phase->index < 0) return 0;
    CvxI& app = *phase->engine;
    int changed = 0;
    const int n = phase->NPar();
    for (int i = 0; i < n; i++) {
        GUITxSpec row{};
        StoredRange range;
        if (!phase->GetParInfo(i, row, 0) || !RangeOf(row, range)) continue;
        const int attr = kPhaseParamBase + i;
        switch (app.GetSafeType(kPh, phase->index, attr)) {
            case kTypeInt: {
                const int v = phase->GetParI(i), c = ClampInt(v, range);
                if (c != v) {
                    phase->SetParI(i, c);
                    changed++;
                }
                break;
            }
            case kTypeDouble: {
                const double v = phase->GetParD(i), c = ClampDouble(v, range);
                if (!(c == v)) {
                    phase->SetParD(i, c);
                    changed++;
                }
                break;
            }
            case kNodeList: {
                if (!phase->IsAnimPar(i)) break;
                const int keys = app.GetCount(kPh, phase->index, attr);
                for (int k = 0; k < keys; k++) {
                    GenKey key{};
                    app.Get(kTypeGenKey, &key, sizeof key, kPh, phase->index, attr, k);
                    const double c = ClampDouble(key.v[0], range);
                    if (c == key.v[0]) continue;
                    key.v[0] = c;
                    app.Set(kTypeGenKey, &key, sizeof key, kPh, phase->index, attr, k);
                    changed++;
                }
                break;
            }
            default:
                break;
        }
    }
    phase->VerifyParams();
    return changed;
}
