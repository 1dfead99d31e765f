// The text form of the configuration file ("config.txt"). What reads is
// written again in both forms.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prefs/config_db.h"
#include "fuzz/fuzz_support.h"

namespace {

// One half of the corpus comes from the engine's own writer, the other from a hand-written file
// with forms that a writer has no reason to produce.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    ConfigDB db;
    const int cam = ConfigDB::MultiFix("cam1"), lens = ConfigDB::MultiFix("lens");
    db.SetD(cam, ConfigDB::MultiFix("xgrd"), 1920);
    db.SetD(cam, ConfigDB::MultiFix("refx"), -0.5e-3);
    db.SetS(cam, ConfigDB::MultiFix("name"), "Main 'A' camera");
    // The value is itself a MultiFix code stored as an integer, the counterpart of the quoted
    // 'abcd' in the file below.
    db.SetI(lens, ConfigDB::MultiFix("mest"), ConfigDB::MultiFix("abcd"));
    db.SetD(lens, ConfigDB::MultiFix("itrs"), 1e12);
    std::string path = seeds.Folder() + "/engine_config.txt";
    if (!db.WriteAsc(path.c_str())) std::exit(1);
    // Holds a value before the first config line, a name without a value, an empty text, a quote
    // left open at the line's end, words after a number and a text of 600 characters.
    seeds.Add("reader_rules.txt",
              "# a comment\n   # still a comment\n\tname \"no config line yet\"\nxgrd 640\n"
              "config 'cam1'\nxgrd 1920\nygrd\nempt \"\"\nmest 'abcd'\nopen \"runs to the end\n"
              "  refx   -0.5e1  trailing words\nlong \"" +
                  std::string(600, 'x') + "\"\nconfig 'lens'\nname \"Lens\"\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    ConfigDB db;
    if (db.ReadAsc(file.Set(data, size))) {
        db.WriteAsc("/dev/null");
        db.WriteBin("/dev/null");
    }
    return 0;
}
