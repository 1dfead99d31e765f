/*
 * Copies a numbered clip file by file, then applies up to three kinds of damage to the copy and
 * collects the affected frame numbers in a set. The steps run in a fixed order, removal,
 * truncation, black frame, and ok gathers their failures without stopping the rest.
 */
#include "testsupport/broken_sequence.h"

#include <filesystem>
#include <system_error>

namespace corvex::test {

namespace fs = std::filesystem;

std::set<int> CopyDamaged(const std::string& intact, const std::string& broken, int count,
                          const SequenceDamage& d, const std::string& blackFile,
                          const std::function<std::string(const std::string&, int)>& frameFile, bool& ok) {
    std::error_code e;
    ok = true;
    // The copy comes before && ok so that it still runs after an earlier failure. A file already
    // present in broken makes copy_file fail.
    for (int f = 0; f < count; f++) ok = fs::copy_file(frameFile(intact, f), frameFile(broken, f), e) && ok;
    std::set<int> missing;
    if (d.removed >= 0) {
        // remove also returns false when there was no such file, which counts as a failure.
        ok = fs::remove(frameFile(broken, d.removed), e) && ok;
        // The sequence is its files up to the first number missing.
        for (int f = d.removed; f < count; f++) missing.insert(f);
    }
    if (d.truncated >= 0) {
        const std::string file = frameFile(broken, d.truncated);
        const auto bytes = fs::file_size(file, e);
        if (e)
            ok = false;
        else
            fs::resize_file(file, bytes / 2, e);
        ok = ok && !e;
        missing.insert(d.truncated);
    }
    if (d.black >= 0) {
        ok = fs::copy_file(blackFile, frameFile(broken, d.black), fs::copy_options::overwrite_existing, e) &&
             ok;
        missing.insert(d.black);
    }
    return missing;
}

}  // namespace corvex::test
