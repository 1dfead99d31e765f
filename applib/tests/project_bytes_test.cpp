#include <gtest/gtest.h>

#include <QFile>
#include <boost/make_shared.hpp>
#include <memory>

#include "applib/flnt_project_manager.h"
#include "applib/ipc/zvh_handle_data.h"
#include "applib/tests/qt_gtest.h"

namespace {

TEST(ProjectBytes, RoundTripAndHostileBytesRefused) {
    FLNT_ProjectManager pm;
    pm.setPlaybackRange(2, 77);
    pm.setCurrentFrame(Prm::Context::atFrame(12));
    auto l = boost::make_shared<FLNT_Layer>(3, QString::fromUtf8("D\xc3\xa4"
                                                                 "ch"));
    l->setMoving(true);
    l->setParentGroupID("9");
    pm.selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(1, "Ground"));
    pm.selectionManager().layerRoot().addLayer(l);
    pm.selectionManager().layerRoot().addGroup(boost::make_shared<Foliant::GroupLayer>(9, "Walls"));
    pm.selectionManager().setTrackingLayerID(3);
    const QByteArray bytes = pm.toByteArray(true);
    auto back = FLNT_ProjectManager::createFromHandle(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toByteArray(true).toHex().toStdString(), bytes.toHex().toStdString());
    EXPECT_EQ(back->describe(), pm.describe());
    EXPECT_EQ(back->selectionManager().trackingLayerID(), 3u);
    // Every truncation, a byte past the end, a count beyond the data: refused.
    for (qsizetype n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(FLNT_ProjectManager::createFromHandle(bytes.left(n))) << n;
    EXPECT_FALSE(FLNT_ProjectManager::createFromHandle(bytes + '\0'));
    QByteArray huge = bytes;
    huge[28] = char(0x7f);  // the layer count's top byte
    EXPECT_FALSE(FLNT_ProjectManager::createFromHandle(huge));
}

// Bytes that would open but not write back the same: refused.
TEST(ProjectBytes, NamesNotUtf8AndFlagsNotABoolAreRefused) {
    FLNT_ProjectManager pm;
    pm.selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(2, "Ground"));
    const QByteArray good = pm.toByteArray(true);
    ASSERT_TRUE(FLNT_ProjectManager::createFromHandle(good));
    QByteArray name = good;
    name[name.indexOf("Ground") + 1] = char(0xc9);  // "G\xc9ound"
    EXPECT_FALSE(FLNT_ProjectManager::createFromHandle(name));
    QByteArray flag = good;
    // The layer's moving flag: after its id, name and (null) group.
    const qsizetype at = good.indexOf("Ground") + 6 + 4;
    ASSERT_EQ(flag[at], char(0));
    flag[at] = char(0xfa);
    EXPECT_FALSE(FLNT_ProjectManager::createFromHandle(flag));
}

// Inputs the fuzz target found, each refused as a whole (the handle's project section).
TEST(ProjectBytes, KeptFuzzInputsAreRefused) {
    for (const char* name : {"invalid_utf8_name.bin", "moving_not_a_bool.bin"}) {
        QFile f(QStringLiteral(CORVEX_TEST_DATA "/project_handle/") + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const ZVH::HandleData handle(f.readAll());
        ASSERT_TRUE(handle.isValid()) << name;
        EXPECT_FALSE(
            FLNT_ProjectManager::createFromHandle(handle.data(ZVH::HandleData::SectionGuids::projectFile)))
            << name;
    }
}

// The projects cache holds a project's bytes while the project lives: a
// project gone takes its entry with it, so that neither its bytes stay nor a
// later project made at the same address finds them.
TEST(ProjectsCache, AnEntryLivesAsLongAsItsProject) {
    Foliant::ProjectsCache* cache = FLNT_ProjectManager::projectsCache(true);
    ASSERT_TRUE(cache);
    cache->clear();
    auto kept = std::make_unique<FLNT_ProjectManager>();
    kept->selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(3, QStringLiteral("Kept")));
    cache->updateByBlob(*kept, QByteArray(), 0);
    for (int i = 0; i < 50; ++i) {
        FLNT_ProjectManager gone;
        gone.selectionManager().layerRoot().addLayer(
            boost::make_shared<FLNT_Layer>(i + 10, QStringLiteral("Gone")));
        cache->updateByBlob(gone, QByteArray(), 0);
        EXPECT_EQ(cache->blob(gone), gone.toByteArray(true));
        EXPECT_EQ(cache->size(), 2u);
    }
    EXPECT_EQ(cache->size(), 1u);
    EXPECT_EQ(cache->blob(*kept), kept->toByteArray(true));
    // A new project never reads an entry it did not make.
    const FLNT_ProjectManager fresh;
    EXPECT_TRUE(cache->blob(fresh).isEmpty());
    kept.reset();
    EXPECT_EQ(cache->size(), 0u);
}

}  // namespace
