// The calibration manager's choice of distortion map for a prepared frame,
// and the reason it gives where it has none.
#include "engine/lens/cali_map.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/images/frame_desc.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class CaliMapTest : public corvex::test::FreshSceneTest {};

// Every classic form either gets a map or a reason, never both and never
// neither: a frame the preprocessor cannot undistort is always reported.
TEST_F(CaliMapTest, EachClassicFormGetsAMapOrAReason) {
    enum Want { kNull, kQuad, kVScale, kNone };
    struct Case {
        const char* what;
        double k2, k3, k4, vs, e;
        Want want;
    } cases[] = {
        {"nothing distorts", 0, 0, 0, 1, 1, kNull},
        {"quadratic", 0.1, 0, 0, 1, 1, kQuad},
        {"vertical scale alone", 0, 0, 0, 1.1, 1, kVScale},
        {"eccentricity alone", 0, 0, 0, 1, 0.81, kVScale},
        {"cubic", 0, 0.1, 0, 1, 1, kNone},
        {"quartic", 0.1, 0, 0.05, 1, 1, kNone},
        {"quartic and cubic", 0.1, 0.02, 0.05, 1, 1, kNone},
        {"vertical scale with quadratic", 0.1, 0, 0, 1.1, 1, kNone},
        {"negative eccentricity with quadratic", 0.1, 0, 0, 1, -0.25, kNone},
        {"eccentricity with cubic", 0, 0.1, 0, 1, 0.5, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        fd.lensType = 1;
        fd.distort = c.k2;
        fd.cubic = c.k3;
        fd.quartic = c.k4;
        fd.vScale = c.vs;
        fd.eccSquare = c.e;
        CaliMap* m = CaliManager::GetCaliMap(fd, 0.8, 2.0);
        const char* why = CaliManager::NoMapReason(fd);
        if (c.want == kNone) {
            EXPECT_EQ(m, nullptr);
            EXPECT_NE(why, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(why, nullptr) << why;
        m->AddRef();
        if (c.want == kNull) {
            EXPECT_EQ(m, CaliManager::NullMap());
        }
        if (c.want == kQuad) {
            EXPECT_EQ(typeid(*m), typeid(QuadLensCali));
            EXPECT_DOUBLE_EQ(m->radiusLimit, 2.1);
        }
        if (c.want == kVScale) {
            EXPECT_EQ(typeid(*m), typeid(VScaleLensCali));
        }
        m->Release();
    }
}

// An advanced lens model always has its map, whatever the classic fields say.
TEST_F(CaliMapTest, AdvancedLensAlwaysHasAMap) {
    FrameDesc fd(*app, 0, 0, kFrameDescFull);
    fd.lensType = 2;
    fd.cubic = 0.1;
    fd.vScale = 1.1;
    CaliMap* m = CaliManager::GetCaliMap(fd, 0.8, 2.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(CaliManager::NoMapReason(fd), nullptr);
    m->AddRef();
    m->Release();
}

}  // namespace
