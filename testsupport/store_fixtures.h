#pragma once
// Scene-store fixtures shared by the tests of the store and of its users: a
// store holding every value type, raw node-table streams for hostile-file
// tests, and gzip through the system's gzip tool.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

class NodeHdr;
class Scene;

namespace corvex::test {

// Fills an empty store with every value type of the store (datums 3-35, an
// opaque unknown code, lists of fixed-length types, nested and null nodes,
// empty strings and empty lists), values drawn from rng.
void FillEveryValueType(Scene& s, std::mt19937_64& rng);

// Where two trees differ, byte for byte: one line per node ("/3/0/8 list
// items", the path of child indexes and what differs), at most max lines.
// Empty when the trees are the same.
std::vector<std::string> TreeDifferences(const NodeHdr* a, const NodeHdr* b, size_t max = 20);

// Builder of an uncompressed node-table stream in native byte order.
struct NodeStream {
    std::string bytes;
    NodeStream& I32(int32_t v);
    NodeStream& Raw(const void* p, size_t n);
    NodeStream& Raw(const std::string& s) { return Raw(s.data(), s.size()); }
};

// Writes bytes gzip-compressed to path (gzip -n); true on success.
bool WriteGzip(const std::string& path, const std::string& bytes);
// The decompressed content of a gzip file (gzip -dc); empty on failure.
std::string Gunzip(const std::string& path);
// Exit status of gzip -t on the file (0: valid).
int GzipTest(const std::string& path);

}  // namespace corvex::test
