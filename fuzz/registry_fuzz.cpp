// The registry file ("registry"): one counted-string entry per line. The
// reader gets the fuzz bytes in place, so a read one byte past the end shows.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/platform/registry.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    FileRegistry reg;
    reg.Append("HKCU\\Software\\Corvex", nullptr);
    reg.UpdateWTime("HKCU\\Software\\Corvex");
    RegistryEntry* v = reg.Append("HKCU\\Software\\Corvex", "Folder #1");
    const char text[] = "/home/user/scenes\t\x01\xc3\xa9";
    v->type = REG_SZ;
    v->data = static_cast<BYTE*>(std::malloc(sizeof text));
    std::memcpy(v->data, text, sizeof text);
    v->dataLength = sizeof text;
    RegistryEntry* d = reg.Append("HKLM\\Software\\Corvex\\Solver", "Threads");
    d->type = REG_DWORD;
    d->data = static_cast<BYTE*>(std::calloc(1, 4));
    d->data[0] = 8;
    d->dataLength = 4;
    seeds.Add("engine_registry", reg.Format());
    seeds.Add("damaged_lines",
              "00000001 000004HKCU\n00000004 00000A#zz\nzzzz\n\n00000003 000001a 000000 000000 000002#ff\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FileRegistry reg;
    reg.Read(reinterpret_cast<const char*>(data), size);
    reg.Format();
    for (int i = 0; i < reg.Count(); i++) reg.Find(reg.Entry(i)->keyPath, reg.Entry(i)->valueName);
    return 0;
}
