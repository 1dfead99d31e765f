#pragma once
// A numbered clip copied with its files damaged the ways footage breaks: a
// file deleted (the sequence then ends there while a shot keeps its range),
// a file cut to half its bytes, a frame replaced by a black one.

#include <functional>
#include <ostream>
#include <set>
#include <string>

namespace corvex::test {

struct SequenceDamage {
    const char* name;
    int removed;    // file deleted (-1: none)
    int truncated;  // file cut to half its bytes (-1: none)
    int black;      // file replaced by blackFile (-1: none)
};

inline void PrintTo(const SequenceDamage& d, std::ostream* os) { *os << d.name; }

// Copies frames 0 to count - 1 (frameFile names frame f in a folder) from
// intact into broken, damaged as d, a black frame taken from blackFile; the
// frames left without their own picture. False in ok when a step failed.
std::set<int> CopyDamaged(const std::string& intact, const std::string& broken, int count,
                          const SequenceDamage& d, const std::string& blackFile,
                          const std::function<std::string(const std::string&, int)>& frameFile, bool& ok);

}  // namespace corvex::test
