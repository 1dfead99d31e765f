/*
 * Turns a synthetic shot into a solve model and fills it with random but consistent numbers, so
 * that block-wise elimination can be checked against plain dense algebra. Make comes first, then
 * the caller sets up the layout, because FillRandom writes into arrays that the layout has already
 * sized. FillRandom builds the dense matrix and copies its parts into the model, so both hold the
 * same values. DenseSchur works from the dense copy alone and never reads the model.
 */
#include "engine/solver/numerics/tests/bundle_fixture.h"

#include <random>

#include "engine/phases/regular_phases.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/cholesky.h"

namespace bundle_test {

using namespace corvex::shotkit;

Crank& BundleTest::Make(const ShotKitOptions& o) {
    BuildShot(o);
    Crank& c = Remodel();
    for (int k = 0; k < c.nobject; k++) {
        ObjTrace* ob = c.object[k];
        // Object slots can be null.
        if (!ob) continue;
        for (int i = 0; i < ob->nframe; i++) {
            ob->SetCamValid(i, 1);
            ob->lens->SetLensValid(i, 1);
        }
        for (PtTrace* t : ob->pt) t->valid = t->live_cnt > 0 ? 1 : 0;
    }
    return c;
}

ShotKitOptions OneCamera(int last, int points) {
    ShotKitOptions o;
    o.seed = 5;
    o.cameras[0].last = last;
    o.points.count = points;
    return o;
}

DenseSystem FillRandom(Crank& c, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    DenseSystem s;
    for (int b = 0; b < c.nblk; b++) {
        // Running sums: block sizes 6, 6, 6 give first rows 0, 6, 12 and nb = 18.
        s.blkFirst.push_back(s.nb);
        s.nb += c.blockSizes[b];
    }
    const int n = s.nb + c.tBcol;
    s.A.Dim(n, n);
    s.A.Zero();
    s.rhs.Dim(n, 1);
    for (int i = 0; i < n; i++) s.rhs.data[i] = u(rng);

    // J' J by rows: each row touches a few columns of one pattern.
    std::vector<std::pair<int, double>> row;
    auto addRow = [&]() {
        // Adds the outer product of the row with itself, which keeps A symmetric. A column listed
        // twice is still right: entries x and y add (x + y) squared to its diagonal.
        for (auto& [i, x] : row)
            for (auto& [j, y] : row) s.A(i, j) += x * y;
        row.clear();
    };
    for (int b = 0; b < c.nblk; b++) {
        const int f = s.blkFirst[b], m = c.blockSizes[b];
        const int p0 = c.blockPtStart[b], p1 = c.blockPtEnd[b];
        for (int r = 0; r < 2 * m + 4; r++) {
            for (int k = 0; k < m; k++) row.emplace_back(f + k, u(rng));
            if (p0 >= 0) {
                // Picks one point of the band and rounds down to its first column. With p0 = 6, p1
                // = 18 and a draw of 0.2, 7.2 truncates to 7, then to 6, so p = 12.
                int p = p0 + static_cast<int>((u(rng) + 1) * 0.5 * (p1 - p0)) / 3 * 3;
                // Keeps a draw that rounds up to the end of the band on its last point.
                if (p >= p1) p = p1 - 3;
                for (int k = 0; k < 3; k++) row.emplace_back(s.nb + p + k, u(rng));
            }
            for (int k = 0; k < c.tLcol; k++) row.emplace_back(s.nb + c.colL + k, u(rng));
            addRow();
        }
    }
    // Terms among the reduced columns only (constraints, priors).
    for (int i = 0; i < c.tBcol; i++) {
        row.emplace_back(s.nb + i, u(rng));
        // When tBcol is 3 this wraps onto column i itself, which addRow handles.
        row.emplace_back(s.nb + (i + 3) % c.tBcol, u(rng));
        addRow();
    }
    // J'J alone is only semidefinite; the added identity makes A positive definite, which the
    // Cholesky in DenseSchur relies on.
    for (int i = 0; i < n; i++) s.A(i, i) += 1.0;

    for (int b = 0; b < c.nblk; b++) {
        const int f = s.blkFirst[b], m = c.blockSizes[b];
        const int p0 = c.blockPtStart[b];
        // A block without points has p0 = -1 and zero width, so its loop over j never runs.
        const int w = static_cast<int>(c.blockPtCoupling[b].cols);
        for (int i = 0; i < m; i++) {
            for (int j = 0; j < m; j++) c.blockDiag[b](i, j) = s.A(f + i, f + j);
            for (int j = 0; j < w; j++) c.blockPtCoupling[b](i, j) = s.A(f + i, s.nb + p0 + j);
            for (int j = 0; j < c.tLcol; j++) c.blockLCoupling[b](i, j) = s.A(f + i, s.nb + c.colL + j);
            c.blockRhs[b].data[i] = s.rhs.data[f + i];
        }
    }
    for (int i = 0; i < c.tBcol; i++) {
        for (int j = 0; j < c.tBcol; j++) c.reducedMatrix(i, j) = s.A(s.nb + i, s.nb + j);
        c.reducedRhs.data[i] = s.rhs.data[s.nb + i];
    }
    return s;
}

void DenseSchur(const DenseSystem& s, Matrix& S, Matrix& r) {
    const int nb = s.nb, nr = static_cast<int>(s.A.rows) - nb;
    Matrix Abb(nb, nb);
    for (int i = 0; i < nb; i++)
        for (int j = 0; j < nb; j++) Abb(i, j) = s.A(i, j);
    std::vector<double> work(nb + 1), col(nb + 1), x(nb + 1), y(nb + 1);
    std::vector<int> perm(nb + 1);
    // The assertion needs a void function, hence the results by reference. On failure it returns
    // from here only, with S and r untouched.
    ASSERT_EQ(Cholesky(Abb.data, nb, nb, work.data(), perm.data()), nb);
    // X = A_bb^-1 [A_br | r_b], one column at a time.
    Matrix X(nb, nr + 1);
    for (int j = 0; j <= nr; j++) {
        // Column nr, one past the matrix, carries the right-hand side through the same solve.
        for (int i = 0; i < nb; i++) col[i] = j < nr ? s.A(i, nb + j) : s.rhs.data[i];
        CholesSubst(Abb.data, nb, nb, perm.data(), x.data(), col.data(), y.data());
        for (int i = 0; i < nb; i++) X(i, j) = x[i];
    }
    S.Dim(nr, nr);
    r.Dim(nr, 1);
    for (int i = 0; i < nr; i++) {
        for (int j = 0; j <= nr; j++) {
            double v = j < nr ? s.A(nb + i, nb + j) : s.rhs.data[nb + i];
            for (int k = 0; k < nb; k++) v -= s.A(nb + i, k) * X(k, j);
            if (j < nr)
                S(i, j) = v;
            else
                r.data[i] = v;
        }
    }
}

}  // namespace bundle_test
