// The grey half-turn search's vector forms against its plain form, which
// scores every placement whole: the same code, placement and figure of
// merit to the bit, whatever the order of the row pairs.

#include "engine/trackers/sym_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "engine/platform/tests/kernel_test_util.h"
#include "testsupport/testsupport.h"

namespace {

// Synthetic 16-bit images go through SymGreySearch in its plain form first, and that answer
// becomes the expected value for the forms VectorForms lists for the running CPU. The first test
// sweeps image and pattern sizes, feeding one image and one row-pair order to all the compared
// forms. The second covers inputs that must return 0 and leave the caller's outputs as they were.
std::vector<SymGreyForm> VectorForms() {
    std::vector<SymGreyForm> forms = {kSymGreyAVX};
    if (kerneltest::MachineHasAVX2()) forms.push_back(kSymGreyAVX2);
    // Both feature bits are needed: 512-bit arithmetic on 16-bit lanes belongs to BW, not to the
    // foundation set.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        forms.push_back(kSymGreyAVX512);
    return forms;
}

TEST(SymGreySearch, VectorFormsGiveThePlainFormsAnswer) {
    auto& rng = corvex::test::Rng();
    std::uniform_int_distribution<int> level(0, 65535), noise(-700, 700);
    // The sizes matter through ws - wp, the number of placements across: 41 - 33 = 8 fills a
    // group, 42 - 33 = 9 leaves one over and 38 - 33 = 5 falls short.
    struct Case {
        const char* what;
        int ws, hs, wp, hp;
        int kind;  // 0 noise, 1 saddle, 2 flat (every score equal), 3 full-scale checks, 4 stripes
    } cases[] = {
        {"saddle, the finder's size", 56, 56, 33, 33, 1},
        {"saddle, the lens grid finder's size", 121, 121, 97, 97, 1},
        {"rows of exactly 64", 90, 40, 64, 31, 1},
        {"rows one short of 32", 50, 40, 31, 31, 0},
        {"saddle, even pattern", 50, 47, 24, 20, 1},
        {"fewer placements than a group", 38, 30, 33, 25, 1},
        {"a group exactly", 41, 20, 33, 9, 1},
        {"a group and one", 42, 21, 33, 9, 1},
        {"one row of placements", 60, 34, 40, 33, 1},
        {"one row high", 70, 5, 41, 1, 1},
        {"two rows high", 30, 9, 11, 2, 0},
        {"noise", 45, 40, 17, 15, 0},
        {"flat", 30, 30, 9, 9, 2},
        {"full scale", 60, 60, 33, 33, 3},
        {"stripes", 70, 24, 16, 9, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int run = 0; run < 3; run++) {
            // Shifts the centre off the middle by a different fraction each run: for 56 x 56, from
            // (26.9, 28.4) in run 0 to (29.5, 26.6) in run 2.
            const double cx = c.ws / 2.0 + run * 1.3 - 1.1, cy = c.hs / 2.0 - run * 0.9 + 0.4;
            // Padded as the search's packed rows are.
            std::vector<uint16_t> v(size_t(c.ws) * c.hs + 16, 0);
            for (int y = 0; y < c.hs; y++)
                for (int x = 0; x < c.ws; x++) {
                    const double dx = x - cx, dy = y - cy;
                    double value = 0;
                    switch (c.kind) {
                        case 0:
                            value = level(rng);
                            break;
                        case 1:
                            // Negating both dx and dy leaves their product unchanged, so the
                            // saddle maps onto itself under a half turn about (cx, cy), apart from
                            // the noise. Values stay within 2068 to 63468, so the clamp below
                            // never flattens it.
                            value = 32768 + 30000 * std::tanh(dx * dy / 30.0) + noise(rng);
                            break;
                        case 2:
                            value = 1234;
                            break;
                        case 3:
                            value = ((x + y) & 1) ? 65535 : 0;
                            break;
                        default:
                            // Moving down a row or across six columns meets identical samples, so
                            // many placements tie and the forms must settle ties alike.
                            value = (x % 6) < 3 ? 10000 : 50000;
                            break;
                    }
                    v[size_t(y) * c.ws + x] = uint16_t(std::clamp(value, 0.0, 65535.0));
                }
            // A row pairs with its half-turn partner, and an odd height leaves the middle row to
            // itself: 33 rows give 17 pairs, 20 give 10.
            const int pairs = (c.hp + 1) / 2;
            std::vector<int32_t> order(static_cast<size_t>(pairs));
            std::iota(order.begin(), order.end(), 0);
            // Run 0 keeps the natural order; later runs permute it, still naming each pair once.
            if (run > 0) std::shuffle(order.begin(), order.end(), rng);
            PoinT want, got;
            double wantFom = -1;
            const int wantCode =
                SymGreySearch(v.data(), c.ws, c.hs, c.wp, c.hp, order.data(), kSymGreyPlain, want, wantFom);
            ASSERT_GT(wantCode, 0);
            if (c.kind == 2) {
                // Every score equal: the first placement, on the border.
                EXPECT_EQ(wantCode, 2);
                EXPECT_EQ(want.x, 0);
                EXPECT_EQ(want.y, 0);
            }
            for (SymGreyForm form : VectorForms()) {
                SCOPED_TRACE(form);
                // Starts at a different value from wantFom, so two forms that both left the figure
                // unwritten would not compare equal.
                double gotFom = -2;
                EXPECT_EQ(SymGreySearch(v.data(), c.ws, c.hs, c.wp, c.hp, order.data(), form, got, gotFom),
                          wantCode);
                EXPECT_EQ(got.x, want.x);
                EXPECT_EQ(got.y, want.y);
                EXPECT_EQ(gotFom, wantFom);
            }
        }
    }
}

TEST(SymGreySearch, NoPlacementOrTooManyCellsGivesNothing) {
    std::vector<uint16_t> v(size_t(400) * 400 + 16, 7);
    // Enough for the tallest pattern below, whose 397 rows make 199 pairs.
    std::vector<int32_t> order(200);
    std::iota(order.begin(), order.end(), 0);
    PoinT at(5, 5);
    double fom = 5;
    for (SymGreyForm form : {kSymGreyPlain, kSymGreyAVX}) {
        EXPECT_EQ(SymGreySearch(v.data(), 33, 40, 33, 20, order.data(), form, at, fom), 0);
        EXPECT_EQ(SymGreySearch(v.data(), 40, 20, 20, 20, order.data(), form, at, fom), 0);
        EXPECT_EQ(SymGreySearch(nullptr, 40, 40, 20, 20, order.data(), form, at, fom), 0);
    }
    // 331 x 399 cells to compare: more than a 32-bit lane may sum.
    EXPECT_EQ(SymGreySearch(v.data(), 400, 400, 331, 397, order.data(), kSymGreyAVX, at, fom), 0);
    // Still the starting values, so the refused calls wrote neither output.
    EXPECT_EQ(at.x, 5);
    EXPECT_EQ(fom, 5);
}

}  // namespace
