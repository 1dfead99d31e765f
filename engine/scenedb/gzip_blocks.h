#pragma once
// One gzip member compressed in independent blocks on the engine's pool.
//
// The input is cut into blocks of a fixed size (never dependent on the thread
// count, so the bytes are the same on any pool). Each block is a raw deflate
// run primed with the 32 KiB before it as its dictionary and ended with a sync
// flush (the last with a finish), so the runs join into one deflate stream
// that any gzip reader takes; the check value is joined with crc32_combine.

#include <cstddef>
#include <cstdint>
#include <vector>

class ParallelServer;

namespace gzipblocks {

// Input bytes per block: large enough that the flush marks cost well under
// a thousandth, small enough that a big scene keeps every worker busy.
constexpr size_t kBlockSize = size_t(1) << 20;

// Compresses n bytes at data into out (replaced) as one gzip member at level
// (0-9). server null runs every block on the calling thread. 0 when memory
// runs out (zlib's or a block's buffer); out is then empty.
int Compress(const unsigned char* data, size_t n, int level, ParallelServer* server,
             std::vector<unsigned char>& out);

}  // namespace gzipblocks
