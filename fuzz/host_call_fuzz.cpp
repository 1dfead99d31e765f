// A host's dialog call as the UI process serves it without a user: the call
// mode and features from the first bytes, the host's project handle from the
// rest. The dialog adapter opens the project from the handle, reads its
// layers and saves it back; what it saves must open as the same project.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "applib/flnt_project_manager.h"
#include "applib/ipc/zvh_handle_data.h"
#include "applib/kq_callbacks.h"
#include "applib/product_info.h"
#include "fuzz/fuzz_support.h"
#include "uiprocess/dialog_host.h"

namespace {

// Answers the adapter's questions from fixed values and the input's first two bytes, and keeps the
// project handle in memory. With silent mode on and the message and modal calls doing nothing but
// report success, no call here waits for a user.
class Host : public ZVHHost {
public:
    ZVH::CallContext context;
    uint8_t features = 0;
    std::shared_ptr<ZVH::Handle> handle;
    const ZVH::CallContext& callContext() const override { return context; }
    // Bit 0 of the features byte decides OfxParamTypeBytes and bit 1 every other feature except
    // silent mode, which is always on. A byte of 3 therefore says yes to everything.
    bool supportsFeature(ZVH::HostFeatureType f) override {
        switch (f) {
            case ZVH::HostFeatureType::OfxParamTypeBytes:
                return features & 1;
            case ZVH::HostFeatureType::SilentMode:
                return true;
            default:
                return features & 2;
        }
    }
    int32_t viewsCount() override { return 1; }
    int32_t hostId() override { return 0; }
    bool silentMode() override { return true; }
    M_Status messageBoxInfo(ZVH::MessageBoxInfo&) override { return eStatus_OK; }
    std::shared_ptr<ZVH::Handle> projectHandle(int32_t) override { return handle; }
    M_Status setProjectHandle(int32_t, const ZVH::Handle& h) override {
        // A new handle is made from the bytes, so anyone still holding the previous one keeps it
        // unchanged.
        handle = std::make_shared<ZVH::Handle>(h.bytes());
        return eStatus_OK;
    }
    M_Status enterModal() override { return eStatus_OK; }
    M_Status exitModal() override { return eStatus_OK; }
    std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() override { return nullptr; }
};

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    FLNT_ProjectManager pm;
    pm.selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(2, "Ground"));
    pm.selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(5, "Roof"));
    pm.selectionManager().setTrackingLayerID(5);
    ZVH::HandleData d;
    d.set(ZVH::HandleData::SectionGuids::projectFile, pm.toByteArray(true), true);
    // Each seed is the mode byte, a features byte of 3 and then the same stored project, matching
    // the order in which the target takes its input apart.
    for (uint8_t mode : {6, 8, 17, 20})
        seeds.Add("mode" + std::to_string(mode) + ".bin",
                  std::string{char(mode), char(3)} + d.toBytes().toStdString());
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Host host;
    // Going through int8_t makes bytes from 0x80 up negative: 0xFF becomes mode -1. Any byte is
    // let through, whether or not a mode has that number.
    host.context.callMode = ZVH::HostCallMode(int32_t(int8_t(data[0])));
    host.features = data[1];
    host.handle = std::make_shared<ZVH::Handle>(
        QByteArray(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2)));
    // The adapter gets a reference to host, which is declared earlier and so outlives it.
    const auto adapter = GUI::makeDialogHost(nullptr, host, KQ::callbacks());
    if (!adapter) return 0;
    if (!adapter->openProject()) return 0;
    (void)adapter->trackingLayer(true);
    (void)adapter->findPointTrackingLayers(Foliant::KestrelHost::kAllLayers);
    // Taken after the layer lookups and before saving, so it is the state that the saved handle
    // has to give back.
    const QByteArray before = adapter->pm()->toByteArray(true);
    if (adapter->saveProjectToHandle(true, false)) {
        // Reads host.handle again, because setProjectHandle may have replaced it during the save.
        // If the save reports failure, there is nothing to compare.
        const ZVH::HandleData saved(*host.handle);
        const auto again =
            FLNT_ProjectManager::createFromHandle(saved.data(ZVH::HandleData::SectionGuids::projectFile));
        if (!again || again->toByteArray(true) != before) abort();
    }
    return 0;
}
