// The grid rectifier's rational polynomial fit: image coordinates as two
// polynomials over a shared denominator of the normalised grid coordinates,
// fitted by weighted linear least squares (the denominator multiplied out)
// and, with a denominator, reweighted until the solution settles; then a
// regular grid of generated points replaces the measured ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lens/lens_solver.h"
#include "engine/lens/rectify.h"
#include "engine/platform/loggia.h"

namespace {

// Columns 0 to 27 hold the X numerator, 28 to 55 the Y numerator and 56 to 64 the shared
// denominator. The counts depend on each other: degrees 0 to 6 give 1 + 2 + ... + 7 = 28 terms,
// twice that is 56, and 56 + 9 = 65. The design matrix and the solution both use this layout.
constexpr int kRfTerms = 28;    // numerator terms of degree 0 to 6
constexpr int kRfDenBase = 56;  // first denominator column
constexpr int kRfDenTerms = 9;  // x, y, x^2, xy, y^2, x^3, x^2 y, x y^2, y^3
constexpr int kRfColumns = 65;

// The flag bit that enables the numerator terms of each total degree.
constexpr int kRfDegreeMask[7] = {1, 1, 2, 4, 8, 16, 32};

struct RfTerm {
    int p, q;  // x^p y^q
    int mask;
};

// Numerator terms by total degree, within a degree from x^d down to y^d.
const RfTerm* NumeratorTerms() {
    // Filled once, on the first call; the initialiser of a local static runs only once even when
    // threads arrive together. The order is 1, x, y, x^2, xy, y^2 and so on, and RFrms relies on x
    // being entry 1 and y entry 2.
    static RfTerm terms[kRfTerms];
    static const bool built = [] {
        int k = 0;
        for (int d = 0; d <= 6; d++)
            for (int q = 0; q <= d; q++) terms[k++] = {d - q, q, kRfDegreeMask[d]};
        return true;
    }();
    (void)built;
    return terms;
}

// The constant term has no entry because it is fixed at 1; without that, numerators and
// denominator could be scaled together without changing the mapping.
const RfTerm kRfDenominator[kRfDenTerms] = {{1, 0, 256},  {0, 1, 256},  {2, 0, 512},
                                            {1, 1, 512},  {0, 2, 512},  {3, 0, 1024},
                                            {2, 1, 1024}, {1, 2, 1024}, {0, 3, 1024}};

// An exponent of 0 gives 1 for any v, 0 included, so the constant term stays 1 at the centre of
// the grid.
double RfPow(double v, int n) {
    double r = 1;
    for (int i = 0; i < n; i++) r *= v;
    return r;
}

// A term and its partial derivatives by x and y at (x, y).
void RfEvalTerm(const RfTerm& t, double x, double y, double& v, double& dx, double& dy) {
    v = RfPow(x, t.p) * RfPow(y, t.q);
    dx = t.p ? t.p * RfPow(x, t.p - 1) * RfPow(y, t.q) : 0;
    dy = t.q ? t.q * RfPow(x, t.p) * RfPow(y, t.q - 1) : 0;
}

// Keys pack a cell as i * 65536 plus j as a 16-bit two's-complement number.
constexpr int kRfKeyLimit = 32767;
// The multiplication is done unsigned so that a negative i wraps instead of overflowing. For i =
// 1, j = -1 the key is 65536 + 65535 = 131071.
int32_t RfKey(int i, int j) {
    return static_cast<int32_t>(static_cast<uint32_t>(i) * 65536u + static_cast<uint16_t>(j));
}
// The low half is removed first, which makes the division exact for a negative i too. Key 131071
// gives (131071 - 65535) / 65536 = 1, and RfKeyJ turns 65535 back into -1.
int RfKeyI(int32_t key) { return (key - (key & 0xffff)) / 65536; }
int RfKeyJ(int32_t key) { return static_cast<int16_t>(key & 0xffff); }

}  // namespace

int RectifyCheckInputPath(const char* path, RString& why) { return KvCheckPathName(path, "input", why); }

// Appends the file's pairs to gridPoints and imagePoints and returns how many were added. A result
// of 0 covers both no usable line and a refusal; a refusal also leaves a line in the report.
int Rectify::ReadRFdata() {
    if (!fitDataFile.Len()) return 0;
    RString why;
    if (!RectifyCheckInputPath(fitDataFile, why)) {
        report += why;
        report += "\n";
        if (loggia) loggia->ReportLogged(why);
        return 0;
    }
    FILE* f = std::fopen(fitDataFile, "r");
    if (!f) {
        RString why;
        why.SPrintf("Couldn't open the RectiFit data file %s\n", static_cast<const char*>(fitDataFile));
        report += why;
        if (loggia) loggia->ReportLogged(why);
        return 0;
    }
    // A file past what a grid holds is refused whole: a fit of part of it
    // would be a fit of some other grid.
    const size_t had = gridPoints.size();
    // Cuts both arrays back to their length before the read, so they stay parallel and hold
    // nothing of a refused file.
    auto refuse = [&](const char* what) {
        RString why;
        why.SPrintf("The RectiFit data file %s %s; no points read.\n", static_cast<const char*>(fitDataFile),
                    what);
        report += why;
        if (loggia) loggia->ReportLogged(why);
        gridPoints.resize(had);
        imagePoints.resize(had);
        std::fclose(f);
        return 0;
    };
    if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) > kRectifyMaxDataBytes) {
        RString what;
        what.SPrintf("is larger than %ld bytes", kRectifyMaxDataBytes);
        return refuse(what);
    }
    std::rewind(f);
    // A last frame below the first, as in the defaults 0 and -1, means that lines of every frame
    // are taken.
    const bool ranged = fitLastFrame >= fitFirstFrame;
    int pairs = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        int fr = 0;
        float ix = 0, iy = 0, ox = 0, oy = 0;
        // Lines that do not start with one integer and four numbers, such as comments and blank
        // lines, are skipped without a message.
        if (std::sscanf(line, "%d %g %g %g %g", &fr, &ix, &iy, &ox, &oy) != 5) continue;
        if (ranged && (fr < fitFirstFrame || fr > fitLastFrame)) continue;
        // Checked after the frame filter, so pairs of frames outside the range do not count
        // towards the limit.
        if (pairs == kRectifyMaxPairs) {
            RString what;
            what.SPrintf("holds more than %d point pairs", kRectifyMaxPairs);
            return refuse(what);
        }
        // The first point of a pair takes the place of the grid coordinates. Both x values get the
        // factor aspect, which puts the two points in the same units, so a pair without distortion
        // has equal points.
        gridPoints.push_back({static_cast<float>(ix * aspect), iy});
        imagePoints.push_back({static_cast<float>(ox * aspect), oy});
        pairs++;
    }
    std::fclose(f);
    // The file's coordinates enter the polynomial as they are. RectiFit computes a centre and
    // scale only for measured grids, so they must be neutral here.
    fitCentre[0] = fitCentre[1] = 0;
    fitScale[0] = fitScale[1] = 1;
    return pairs;
}

// Modes 1 and 2 give points far from the image centre more say in the fit. With the constant at 1,
// a point at (0.6, 0.8) weighs 2 and the centre 1. With the constant at 0 the centre weighs 0,
// which WeightAndSolve and RFrms have to allow for.
double Rectify::RFWeight(double X, double Y) const {
    switch (weightMode) {
        case 1:
            return weightConstant + std::sqrt(X * X + Y * Y);
        case 2:
            return X * X + Y * Y + weightConstant;
        default:
            return 1;
    }
}

// The polynomial's arguments come from here both when fitting and when generating points, so
// changing the centre or scale in between changes what a grid coordinate means to the fitted
// coefficients.
PoinT Rectify::RFgridmap(const PoinT& g) const {
    return {(g.x - fitCentre[0]) * fitScale[0], (g.y - fitCentre[1]) * fitScale[1]};
}

// Each point takes two rows, 2i for its X equation and 2i + 1 for its Y equation. The zeroed
// solution matters as well: WeightAndSolve reads its denominator part before the first solve.
void Rectify::RFInit() {
    const int64_t rows = 2 * static_cast<int64_t>(gridPoints.size());
    design.Dim(rows, kRfColumns);
    rhs.Dim(rows, 1);
    solution.Dim(kRfColumns, 1);
    baseWeights.Dim(rows, 1);
    curWeights.Dim(rows, 1);
    design.Zero();
    rhs.Zero();
    solution.Zero();
    baseWeights.Zero();
    curWeights.Zero();
}

// Writes the rows from the points and sets the current weights back to the base weights. X = N /
// D, with D = 1 + d, is multiplied out to N - X d = X, which is linear in the coefficients; the Y
// row is built the same way.
void Rectify::RFGenAB() {
    const RfTerm* num = NumeratorTerms();
    for (size_t i = 0; i < gridPoints.size(); i++) {
        const double X = imagePoints[i].x, Y = imagePoints[i].y;
        const double w = RFWeight(X, Y);
        const PoinT n = RFgridmap(PoinT(gridPoints[i].x, gridPoints[i].y));
        const int64_t rx = 2 * static_cast<int64_t>(i), ry = rx + 1;
        baseWeights(rx, 0) = baseWeights(ry, 0) = w;
        curWeights(rx, 0) = curWeights(ry, 0) = w;
        // Columns of terms that are switched off are skipped below and must hold zeros for the
        // solve.
        for (int c = 0; c < kRfColumns; c++) design(rx, c) = design(ry, c) = 0;
        double v, dx, dy;
        for (int k = 0; k < kRfTerms; k++) {
            if (!(fitFlags & num[k].mask)) continue;
            RfEvalTerm(num[k], n.x, n.y, v, dx, dy);
            design(rx, k) = w * v;
            design(ry, kRfTerms + k) = w * v;
        }
        for (int k = 0; k < kRfDenTerms; k++) {
            if (!(fitFlags & kRfDenominator[k].mask)) continue;
            RfEvalTerm(kRfDenominator[k], n.x, n.y, v, dx, dy);
            design(rx, kRfDenBase + k) = -X * w * v;
            design(ry, kRfDenBase + k) = -Y * w * v;
        }
        rhs(rx, 0) = X * w;
        rhs(ry, 0) = Y * w;
    }
}

// Rescales the rows using the previous solution, then solves for the next one. On the first pass
// the denominator coefficients are still 0, so f is 1 and the weights stay at their base values.
void Rectify::WeightAndSolve() {
    for (int64_t r = 0; r < design.rows; r++) {
        const double cur = curWeights(r, 0);
        // A row of weight 0 (weight constant 0 at the image centre) stays 0.
        if (cur == 0) continue;
        double dot = 0;
        for (int k = 0; k < kRfDenTerms; k++) dot += design(r, kRfDenBase + k) * solution(kRfDenBase + k, 0);
        const double f = (cur + dot) / cur;
        const double nw = baseWeights(r, 0) / f;
        // The row already carries the factor cur, so multiplying by nw / cur leaves it carrying
        // nw. The matrix, the right side and curWeights must change together, because the next
        // pass and RFrms take curWeights as the factor in the row.
        const double s = nw / cur;
        for (int c = 0; c < kRfColumns; c++) design(r, c) *= s;
        rhs(r, 0) *= s;
        curWeights(r, 0) = nw;
    }
    design.Axb(solution, rhs, -1e-6, nullptr);
    // Terms left out have zero columns; their coefficients are exactly 0,
    // not the rounding the decomposition leaves there.
    const RfTerm* num = NumeratorTerms();
    for (int k = 0; k < kRfTerms; k++)
        if (!(fitFlags & num[k].mask)) solution(k, 0) = solution(kRfTerms + k, 0) = 0;
    for (int k = 0; k < kRfDenTerms; k++)
        if (!(fitFlags & kRfDenominator[k].mask)) solution(kRfDenBase + k, 0) = 0;

    RString msg, line;
    for (int k = 0; k < kRfTerms; k++) {
        line.SPrintf("X coef for x^%d * y^%d : %.10g\n", num[k].p, num[k].q, solution(k, 0));
        msg += line;
    }
    for (int k = 0; k < kRfTerms; k++) {
        line.SPrintf("Y coef for x^%d * y^%d : %.10g\n", num[k].p, num[k].q, solution(kRfTerms + k, 0));
        msg += line;
    }
    for (int k = 0; k < kRfDenTerms; k++) {
        line.SPrintf("DEN coef for x^%d * y^%d : %.10g\n", kRfDenominator[k].p, kRfDenominator[k].q,
                     solution(kRfDenBase + k, 0));
        msg += line;
    }
    msg += "DENOM";
    for (int k = 0; k < kRfDenTerms; k++) {
        line.SPrintf(" %.10g", solution(kRfDenBase + k, 0));
        msg += line;
    }
    msg += "\n";
    if (loggia) loggia->ReportUnforwarded(msg);
}

double Rectify::RFrms(int kind) {
    // Starts from the identity, X = x and Y = y, so the reported errors show how far the data is
    // from undistorted. This overwrites the solution, so it belongs before the first solve.
    if (kind < 0) {
        solution.Zero();
        solution(1, 0) = 1;
        solution(kRfTerms + 2, 0) = 1;
    }
    Matrix r(design.rows, 1);
    r.Mul(design, solution);
    const size_t n = gridPoints.size();
    std::vector<double> e2(n);
    double sum = 0, worst = 0;
    for (size_t i = 0; i < n; i++) {
        const int64_t rx = 2 * static_cast<int64_t>(i), ry = rx + 1;
        // A row of weight 0 is left out of the fit and has no error to report.
        const double wx = curWeights(rx, 0), wy = curWeights(ry, 0);
        // The row's weight is divided out again. Since x = u * aspect and y = v share one unit,
        // dividing either by aspect and multiplying by half the source width expresses it in
        // horizontal pixels.
        const double ex = wx ? (r(rx, 0) - rhs(rx, 0)) / aspect / wx : 0;
        const double ey = wy ? (r(ry, 0) - rhs(ry, 0)) / aspect / wy : 0;
        e2[i] = ex * ex + ey * ey;
        sum += e2[i];
        worst = std::max(worst, e2[i]);
    }
    const double half = 0.5 * sourceWidth;
    fitRms = n ? std::sqrt(sum / n) * half : 0;
    fitMaxErr = std::sqrt(worst) * half;
    if (n) {
        std::sort(e2.begin(), e2.end());
        // Leaves out the largest floor(sqrt(n) / 2) errors, so a few bad points do not hide the
        // typical worst case. With 100 points k is 94: the report shows 95% and the 95th smallest
        // error. With one point k is 0.
        const size_t k = n - static_cast<size_t>(std::floor(std::sqrt(double(n)) * 0.5)) - 1;
        fitPercent = (k + 1) * 100.0 / n;
        fitPercentErr = std::sqrt(e2[k]) * half;
    } else {
        fitPercent = fitPercentErr = 0;
    }
    RString line;
    const char* label = kind < 0 ? "initial" : (kind > 0 ? "final" : "intermediate");
    line.SPrintf("RectiFit %s errors: RMS: %.3f, %.2f%%: %.3f, max: %.3f hpix\n", label, fitRms, fitPercent,
                 fitPercentErr, fitMaxErr);
    if (loggia) loggia->ReportLogged(line);
    report += line;
    return fitRms;
}

// Evaluates the fit at cell (i, j) and appends a point when it is accepted. It returns 0 and adds
// nothing when the cell is out of range, the mapping folds there or the result lies outside the
// image.
int Rectify::RFMakeTracker(int i, int j) {
    if (i < fitGridRange.left || i > fitGridRange.right || j < fitGridRange.top || j > fitGridRange.bottom)
        return 0;
    // Cells outside the key's 16-bit halves would alias other cells.
    if (i < -kRfKeyLimit || i > kRfKeyLimit || j < -kRfKeyLimit || j > kRfKeyLimit) return 0;
    const PoinT g = RFgridmap(PoinT(i, j));
    const RfTerm* num = NumeratorTerms();
    // nxdx and nydy are the derivatives of the numerators along their own axes, ddx and ddy those
    // of the denominator. The fold test combines them by the quotient rule, (N' - (N / D) D') / D.
    // The conditions are written as negated comparisons so that a NaN is refused too.
    double nx = 0, ny = 0, den = 1, nxdx = 0, nydy = 0, ddx = 0, ddy = 0;
    double v, dx, dy;
    for (int k = 0; k < kRfTerms; k++) {
        if (!(fitFlags & num[k].mask)) continue;
        RfEvalTerm(num[k], g.x, g.y, v, dx, dy);
        nx += solution(k, 0) * v;
        nxdx += solution(k, 0) * dx;
        ny += solution(kRfTerms + k, 0) * v;
        nydy += solution(kRfTerms + k, 0) * dy;
    }
    for (int k = 0; k < kRfDenTerms; k++) {
        if (!(fitFlags & kRfDenominator[k].mask)) continue;
        RfEvalTerm(kRfDenominator[k], g.x, g.y, v, dx, dy);
        const double c = solution(kRfDenBase + k, 0);
        den += c * v;
        ddx += c * dx;
        ddy += c * dy;
    }
    // The mapping must keep increasing along both grid axes (no fold-over).
    if (!((nxdx - (nx / den) * ddx) / den > 0) || !((nydy - (ny / den) * ddy) / den > 0)) return 0;
    const double X = nx / den, Y = ny / den;
    if (!(std::fabs(X / aspect) <= 1) || !(std::fabs(Y) <= 1)) return 0;
    gridPoints.push_back({static_cast<float>(i), static_cast<float>(j)});
    imagePoints.push_back({static_cast<float>(X), static_cast<float>(Y)});
    return 1;
}

// One step of a breadth-first flood fill; it returns 0 only once the queue is empty. Only accepted
// cells pass the search on to their eight neighbours, so it stops at the image edge, at a fold or
// at the range limit.
int Rectify::RFExamine(std::unordered_set<int32_t>& visited, std::deque<int32_t>& queue) {
    if (queue.empty()) return 0;
    const int32_t key = queue.front();
    queue.pop_front();
    // A cell can be queued by several neighbours; marking it here, before it is tried, gives it at
    // most one point and one evaluation.
    if (!visited.insert(key).second) return 1;
    const int i = RfKeyI(key), j = RfKeyJ(key);
    if (!RFMakeTracker(i, j)) return 1;
    const int step[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    // A neighbour at 32768 wraps to -32768 in the key, which RFMakeTracker refuses as well, so the
    // fill cannot continue on the opposite side.
    for (const auto& s : step) queue.push_back(RfKey(i + s[0], j + s[1]));
    return 1;
}

void Rectify::RFMakeTrackers() {
    ClearTrackers();
    std::unordered_set<int32_t> visited;
    // Only cells connected to (0, 0) through accepted cells are found; if (0, 0) itself is
    // refused, no points are made.
    std::deque<int32_t> queue{RfKey(0, 0)};
    while (RFExamine(visited, queue)) {
        // A fit that maps a huge part of the grid range into the image would
        // make more points than the grid model takes: keep none.
        if (gridPoints.size() > static_cast<size_t>(kRectifyMaxCells)) {
            ClearTrackers();
            RString why;
            why.SPrintf("RectiFit: the fitted grid has more than %d points; no grid made.\n",
                        static_cast<int>(kRectifyMaxCells));
            report += why;
            if (loggia) loggia->ReportLogged(why);
            return;
        }
    }
    FinalizeTrackers();
}

// Returns 0 with the points untouched when there are fewer than 4 or when a measured grid has no
// area; otherwise it fits, replaces the points and returns 1.
int Rectify::RectiFit() {
    if (gridPoints.size() < 4) return 0;
    const bool fromFile = fitDataFile.Len() > 0;
    if (!fromFile) {
        const RecT& b = gridBounds;
        // A single row or column has no area to normalise by; the measured
        // points stay and planning refuses them.
        if (!(b.left < b.right && b.top < b.bottom)) {
            report += "RectiFit needs a grid of more than one row and column.\n";
            return 0;
        }
        fitCentre[0] = (b.left + b.right) / 2.0;
        fitCentre[1] = (b.top + b.bottom) / 2.0;
        // Both axes share the geometric mean of their scales, so cells stay square for the
        // polynomial. Columns 0 to 8 and rows 0 to 2 give sqrt(0.25 * 1) = 0.5, and x runs from -2
        // to 2, y from -0.5 to 0.5.
        fitScale[0] = fitScale[1] = std::sqrt((2.0 / (b.right - b.left)) * (2.0 / (b.bottom - b.top)));
    }
    RFInit();
    RFGenAB();
    if (fromFile) RFrms(-1);

    // With no denominator coefficients f stays 1 in every pass, so solving again would repeat the
    // same system.
    const int passLimit = (fitFlags & (256 | 512)) ? 50 : 1;
    Matrix last(solution);
    for (int pass = 1;; pass++) {
        WeightAndSolve();
        if (Dist(solution, last) < 5e-12) break;
        last = solution;
        if (pass >= passLimit) break;
        // After passes 4, 9, 14 and so on the rows are rebuilt from the points, which drops the
        // rounding left by repeated rescaling. f is a ratio within a row, so the next pass still
        // arrives at the weights that belong to the latest solution.
        if (pass % 5 == 4) RFGenAB();
    }
    RFrms(1);

    if (fromFile) {
        // From here RFgridmap has to turn cell numbers into the file's coordinates, so this must
        // follow the last RFGenAB and precede RFMakeTrackers. An odd count puts row 0 on the
        // centre line: 18 becomes 19, s is 2 / 19, and rows -9 to 9 lie between about -0.947 and
        // 0.947.
        const int n = (fileGridRows % 2) ? fileGridRows : fileGridRows + 1;
        const double s = 2.0 / n;
        fitCentre[0] = fitCentre[1] = 0;
        fitScale[0] = fitScale[1] = s;
    }
    RFMakeTrackers();

    report += "Rectifit enables: ";
    const char* degrees[5] = {"2", "3", "4", "5", "6"};
    // Bit 2 << d enables degree d + 2. Flags 2, 4 and 256 together are reported as "23D1".
    for (int d = 0; d < 5; d++)
        if (fitFlags & (2 << d)) report += degrees[d];
    if (fitFlags & (256 | 512 | 1024)) {
        report += "D";
        if (fitFlags & 256) report += "1";
        if (fitFlags & 512) report += "2";
        if (fitFlags & 1024) report += "3";
    }
    RString line;
    const RecT& b = gridBounds;
    line.SPrintf("  grid %d %d %d %d\n", b.left, b.right, b.top, b.bottom);
    report += line;
    return 1;
}

// Logs how an output pixel becomes the polynomial's argument, so the logged coefficients can be
// evaluated outside the program. It reads outToGrid, which must be set by then.
void Rectify::ShowUtoP(RString&) {
    if (fitDataFile.Len()) return;
    RString msg, line;
    // This is RFgridmap applied to the grid coordinate Xe * outToGrid[0] + outToGrid[2],
    // multiplied out into one factor and one offset.
    line.SPrintf("Xp = Xe * %.8e + %.8e (Xe in edge-edge pixels)\n", fitScale[0] * outToGrid[0],
                 (outToGrid[2] - fitCentre[0]) * fitScale[0]);
    msg += line;
    line.SPrintf("Yp = Ye * %.8e + %.8e (Ye in edge-edge pixels)\n", fitScale[1] * outToGrid[1],
                 (outToGrid[3] - fitCentre[1]) * fitScale[1]);
    msg += line;
    if (loggia) loggia->ReportUnforwarded(msg);
}
