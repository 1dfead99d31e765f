/*
 * Scores how straight the marked lines come out under the current lens model. RMSErr spreads the
 * lines over the pool, or runs them serially, and MyRMSErr fits each one with a plane through the
 * camera centre. StraitClose then searches that plane's image curve for the spot nearest each
 * marked point. Squared distances and degrees of freedom are summed over the lines before the root
 * is taken. The fit and the search overwrite their StraitWork, so tasks running at once must not
 * share one.
 */
#include "engine/lens/strait.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/svd.h"

namespace {
class StraitRMSTask : public ParallelTask {
public:
    explicit StraitRMSTask(Strait* tool) : tool_(tool) {}
    void Run(int first, int count, int slot) override {
        StraitWork& work = *tool_->works[slot];
        for (int i = first; i < first + count; ++i) {
            // MyRMSErr adds to dof and leaves it alone on its early returns, so it has to start at
            // 0 for each line.
            double dof = 0;
            tool_->lineErr[i] = tool_->lines[i]->MyRMSErr(work, dof);
            tool_->lineDof[i] = dof;
        }
    }

private:
    Strait* tool_;
};
}  // namespace

double StraitClose::FOM() {
    const double t = vars[0];
    const Vector d = a_ * std::cos(t) + b_ * std::sin(t);
    // The direction goes back through the lens to source UV, so the distance is taken in the image
    // where the points were marked.
    const PoinT s = tool_->Nominal2SourceUV(tool_->Model()->NormtoUV(d, nullptr));
    // Dividing y by the aspect puts both terms in half image widths.
    const double dx = s.x - target_.x, dy = (s.y - target_.y) / tool_->aspect;
    return dx * dx + dy * dy;
}

double StraitClose::Closest(PoinT target, const Vector& n, const Vector& e) {
    a_ = e;
    // a_ and b_ span the plane, so angle 0 is e itself, the marked direction dropped onto the
    // plane, and the search starts close to its answer.
    const Vector c = Cross(a_, n);
    const double l = Length(c);
    // A zero cross product is kept as it is to avoid dividing by zero.
    b_ = l != 0 ? c / l : c;
    target_ = target;
    vars[0] = 0;
    Optimize();
    return FOM();
}

double StraitLine::MyRMSErr(StraitWork& work, double& dof) const {
    const int n = static_cast<int>(points.size());
    // Two directions always lie on some plane through the centre, so such a line says nothing and
    // adds no dof.
    if (n <= 2) return 0;
    const KvLensModel* model = owner_->Model();
    work.dirs.resize(n);
    work.a.resize(size_t(n) * 3);
    work.v.resize(9);
    work.w.resize(3);
    work.rv1.resize(3);
    for (int i = 0; i < n; ++i) {
        const Vector d = model->UVtoNorm(owner_->Source2NominalUV(points[i]));
        work.dirs[i] = d;
        work.a[i * 3] = d.x;
        work.a[i * 3 + 1] = d.y;
        work.a[i * 3 + 2] = d.z;
    }
    if (SVDdecompose(work.a.data(), work.v.data(), n, 3, work.w.data(), work.rv1.data()) != -1) return 0;
    // The normal is the column of v with the smallest singular value: the direction in which the
    // viewing directions extend least.
    int k = 0;
    for (int j = 1; j < 3; ++j)
        if (work.w[j] < work.w[k]) k = j;
    const Vector normal = Normalized(Vector{work.v[k], work.v[3 + k], work.v[6 + k]});
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const Vector& d = work.dirs[i];
        const Vector e = Normalized(d - normal * Dot(d, normal));
        sum += work.close.Closest(points[i], normal, e);
    }
    // The normal uses up two degrees of freedom, so 5 points leave 3.
    dof += n - 2;
    return sum;
}

Strait::Strait(CvxI* app, Pint object) : KvLensSolver(app, object) {
    // One work area per slot the running pool hands out (it may have more
    // workers than the last pool built).
    const int threads = task_server ? PoolSlots() : 1;
    for (int i = 0; i < threads; ++i) works.push_back(std::make_unique<StraitWork>(this));
}

Strait::~Strait() = default;

int Strait::GetAffectedTrackers(Tab<TkInt>& out) {
    const int n = app->NTracker(object);
    for (int i = 0; i < n; ++i) out.Append(app->Tracker(object, i));
    return n;
}

double Strait::RMSErr() {
    const int n = static_cast<int>(lines.size());
    if (n == 0) return 0;
    if (!NeedModel("Strait")) return 0;
    lineErr.assign(n, 0);
    lineDof.assign(n, 0);
    StraitRMSTask task(this);
    // With fewer work areas than threads, a slot could index past works, so the lines then run
    // serially in slot 0.
    if (task_server && static_cast<int>(works.size()) >= ParallelServer::numThreads())
        task_server->Run(&task, 0, n, 1);
    else
        task.Run(0, n, 0);
    KvLensSolver::CarefulAccum(lineErr.data(), n);
    KvLensSolver::CarefulAccum(lineDof.data(), n);
    // No line had three usable points; returning here avoids 0 / 0.
    if (lineDof[0] == 0) return 0;
    return imageWidth / 2.0 * std::sqrt(lineErr[0] / lineDof[0]);
}

void Strait::AddLine() { lines.push_back(std::make_unique<StraitLine>(this)); }

void Strait::AddPoint(PoinT p) {
    if (!lines.empty()) lines.back()->points.push_back(p);
}

void Strait::CullLine() {
    if (!lines.empty() && lines.back()->points.size() < 3) lines.pop_back();
}

int Strait::LineErr(double index, double& out) {
    out = 0;
    const long i = std::lround(index);
    if (!(index == index) || i < 0 || i >= static_cast<long>(lines.size())) {
        Complain(("LineErr: there is no line " + std::to_string(i) + "; the tool has " +
                  std::to_string(lines.size()) + ".")
                     .c_str());
        return 0;
    }
    if (!NeedModel("LineErr")) return 0;
    double dof = 0;
    const double err = lines[i]->MyRMSErr(*works[0], dof);
    out = dof == 0 ? 0 : std::sqrt(err / dof);
    return 1;
}

int Strait::FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) {
    const size_t n = args.size();
    result = KvValue();
    if (std::string(name) == "AddPoint" && n == 1 && args[0].kind == KvValue::kPoint) {
        AddPoint(args[0].pt);
        return kKvDone;
    }
    if (std::string(name) == "AddLine" && n == 0) {
        AddLine();
        return kKvDone;
    }
    if (std::string(name) == "LineErr" && n == 1 && args[0].kind == KvValue::kNumber) {
        double v = 0;
        const int ok = LineErr(args[0].num, v);
        result = KvValue::Number(v);
        return ok ? kKvDone : kKvRefused;
    }
    if (std::string(name) == "CullLine" && n == 0) {
        CullLine();
        return kKvDone;
    }
    // A known name with the wrong argument count or kind also ends up here.
    return KvLensSolver::FunEval(name, args, result);
}
