// A host's project handle as the UI process reads it: the handle's sections,
// its options, and the project bytes opened as a project. Besides crashes it
// checks that a project that opens writes back the same bytes.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "applib/flnt_project_manager.h"
#include "applib/ipc/zvh_handle_data.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    FLNT_ProjectManager pm;
    pm.setPlaybackRange(1, 48);
    pm.selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(2, "Ground"));
    auto roof = boost::make_shared<FLNT_Layer>(5, "Roof");
    roof->setParentGroupID("9");
    pm.selectionManager().layerRoot().addLayer(roof);
    pm.selectionManager().layerRoot().addGroup(boost::make_shared<Foliant::GroupLayer>(9, "Walls"));
    ZVH::HandleData d;
    d.set(ZVH::HandleData::SectionGuids::projectFile, pm.toByteArray(true), true);
    ZVH::Vantor::HandleOptions o;
    o.insert(ZVH::Vantor::HandleOptions::Names::OfxParamTypeBytes, ZVH::Vantor::HandleOptions::Values::True);
    d.set(ZVH::HandleData::SectionGuids::options, o.toJson().toUtf8(), false);
    seeds.Add("project.bin", d.toBytes().toStdString());
    seeds.Add("empty_project.bin", [] {
        ZVH::HandleData e;
        e.set(ZVH::HandleData::SectionGuids::projectFile, FLNT_ProjectManager().toByteArray(true), false);
        return e.toBytes().toStdString();
    }());
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZVH::HandleData handle(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    (void)handle.getOptions();
    const QByteArray bytes = handle.data(ZVH::HandleData::SectionGuids::projectFile);
    if (auto pm = FLNT_ProjectManager::createFromHandle(bytes)) {
        if (pm->toByteArray(true) != bytes) abort();
    }
    return 0;
}
