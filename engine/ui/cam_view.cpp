#include "engine/ui/cam_view.h"

#include "engine/platform/window.h"
#include "engine/scenedb/cvxi.h"

namespace {

// The open views of every engine object, in order of creation.
Tab<CamView*>& OpenViews() {
    static Tab<CamView*> views;
    return views;
}

}  // namespace

CamView::CamView(CvxI* owner, int viewNumber)
    : owner(owner), viewNumber(viewNumber), highNumber(viewNumber > 3 ? 1 : 0) {
    OpenViews().Append(this);
    if (owner) SetObj(owner->activeObj);
}

CamView::~CamView() {
    Tab<CamView*>& views = OpenViews();
    for (int i = 0; i < views.Count(); i++)
        if (views[i] == this) {
            views.Delete(i, 1);
            break;
        }
}

void CamView::SetObj(Pint o) {
    obj = o;
    objID = owner && o >= 0 && o < owner->NObj() ? owner->GetObjID(o) : 0;
    shot = owner && o >= 0 && o < owner->NObj() ? owner->GetObjShot(o) : -1;
}

void CamView::CheckShotObj() {
    if (!owner) return;
    int n = owner->NObj();
    if (obj < 0 || obj >= n || owner->GetObjID(obj) != objID) {
        Pint found = objID ? owner->FindObj(objID) : -1;
        obj = found >= 0 ? found : owner->activeObj;
    }
    SetObj(obj);
}

PoinT CamView::UV2Img(const PoinT& uv) const {
    return PoinT((uv.x + 1) / 2 * imgWidth - 0.5, (uv.y + 1) / 2 * imgHeight - 0.5);
}

PoinT CamView::Img2Scn(const PoinT& p) const {
    return PoinT((p.x + 0.5) * zoomX + offsX, (p.y + 0.5) * zoomY + offsY);
}

double CamView::NearDist() const {
    if (!owner || obj < 0 || obj >= owner->NObj()) return owner ? owner->GetPerspNear(1) : 1;
    return owner->GetObjNearDistance(owner->GetObjParent(obj));
}

int CvxI::IsCamVu(HWND w, CamView** view) {
    RString cls;
    const bool camVu = w && GetClassName(w, cls) > 0 && cls.Cmp("CamVu") == 0;
    if (view) *view = camVu ? reinterpret_cast<CamView*>(GetWindowLongPtr(w, GWLP_USERDATA)) : nullptr;
    return camVu ? 1 : 0;
}

int CvxI::CamViewList(Tab<CamView*>& out) {
    out.ZeroCount();
    for (CamView* v : OpenViews())
        if (v->owner == this) out.Append(v);
    return out.Count();
}
