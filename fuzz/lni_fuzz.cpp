// The lens preset (".lni") reader. A preset that reads is used both ways
// across and beyond its radius limit, as the preprocessor would.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/lens/cali_manager.h"
#include "engine/lens/lni_file.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    LniCalibration c;
    c.padding = DRect{0.1, 0.2, 0.9, 0.8};
    // Radii 0 to 2 in steps of 0.1, pushed outwards by a cubic term: r = 2 gives 2 * (1 + 0.2) =
    // 2.4.
    for (int i = 0; i <= 20; i++) {
        const double r = i * 0.1;
        c.samples.push_back({r, r * (1 + 0.05 * r * r)});
    }
    const std::string path = seeds.Folder() + "/written.lni";
    // The title holds quotes, & and <, which XML needs escaped. The writer puts this seed straight
    // into the folder, so it needs no Add.
    if (!WriteLNI(path.c_str(), "Seed \"lens\" & <co>", c)) std::exit(1);
    seeds.Add("barrel.lni",
              "<Lens title=\"b\" mm=\"1\">\n <FLEN>0.8</FLEN>\n <BPW>36</BPW>\n <DATA>\n"
              "  <sample rin=\"0\" rout=\"0\"/>\n  <sample rin=\"1\" rout=\"0.9\"/>\n"
              "  <sample rin=\"2\" rout=\"1.5\"/>\n  <sample rin=\"3\" rout=\"1.6\"/>\n </DATA>\n</Lens>\n");
    // The output radius falls from 0.6 to 0.5 while the input radius rises, then a second DATA
    // section jumps to huge values.
    seeds.Add(
        "turning.lni",
        "<Lens title=\"t\">\n <DATA>\n  <sample rin=\"0\" rout=\"0\"/>\n  <sample rin=\"0.5\" "
        "rout=\"0.6\"/>\n"
        "  <sample rin=\"0.7\" rout=\"0.5\"/>\n  <x/>\n </DATA>\n <DATA>\n  <sample rin=\"0\" rout=\"0\"/>\n"
        "  <sample rin=\"1e300\" rout=\"1e308\"/>\n </DATA>\n</Lens>\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    CaliMap* m = CaliManager::ReadXMLCaliMap(file.Set(data, size));
    if (!m) return 0;
    // Held for the whole loop and given back by the Release below.
    m->AddRef();
    for (double r : {0.0, 0.3, 1.0, 2.5, 10.0, -1.0}) {
        int ok = 0;
        // 0.6 and 0.8 make the point's distance from the centre |r|: 2.5 gives (1.5, 2). A result
        // is passed on to LensRemove whatever ok says.
        const PoinT p = m->LensApply(PoinT(r * 0.6, r * 0.8), 1.5, &ok);
        m->LensRemove(p, 1.5, &ok);
    }
    m->Release();
    return 0;
}
