// The binary form of the configuration file ("config.bin", magic "gfcs"),
// read from the fuzz bytes in place so a read past the end shows. What reads
// is written again in both forms.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/prefs/config_db.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    ConfigDB db;
    const int cam = ConfigDB::MultiFix("cam1"), lens = ConfigDB::MultiFix("lens");
    db.SetD(cam, ConfigDB::MultiFix("xgrd"), 1920);
    db.SetS(cam, ConfigDB::MultiFix("name"), "Main camera");
    db.SetS(lens, ConfigDB::MultiFix("note"), "");
    db.SetD(lens, ConfigDB::MultiFix("itrs"), 1e12);
    std::string path = seeds.Folder() + "/engine_config.bin";
    if (!db.WriteBin(path.c_str())) std::exit(1);
    // A file of the other byte order: one number, one text.
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
    };
    std::string other;
    be32(other, static_cast<uint32_t>(ConfigDB::kMagic));
    double v = 640;
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    be32(other, static_cast<uint32_t>(cam));
    be32(other, static_cast<uint32_t>(ConfigDB::MultiFix("xgrd")));
    be32(other, static_cast<uint32_t>(bits >> 32));
    be32(other, static_cast<uint32_t>(bits));
    be32(other, 0);
    be32(other, static_cast<uint32_t>(lens));
    be32(other, static_cast<uint32_t>(ConfigDB::MultiFix("name")));
    for (int i = 0; i < 3; i++) be32(other, 0);
    other.back() = 5;
    other += std::string("Lens", 5);
    seeds.Add("other_order.bin", other);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ConfigDB db;
    if (db.ReadBinBuffer(data, size)) {
        db.WriteAsc("/dev/null");
        db.WriteBin("/dev/null");
    }
    return 0;
}
