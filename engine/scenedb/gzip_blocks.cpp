/*
 * Cuts the input into fixed-size blocks, deflates each into its own buffer, on several threads
 * when a server is given, then joins the buffers in order between a gzip header and trailer. Tasks
 * share the input, which they only read, and the block array, where each index is written by its
 * own Deflate call, so no lock is taken. Joining relies on the server's Run having finished every
 * block before it returns. A block that fails says so in its flag, while a failed allocation
 * during joining is thrown and becomes a 0 in the outer function.
 */
#include "engine/scenedb/gzip_blocks.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "engine/platform/parallel_server.h"

namespace gzipblocks {

namespace {

// Deflate matches reach back at most this far, so a longer dictionary would gain nothing.
constexpr size_t kWindow = 32768;

struct Block {
    std::vector<unsigned char> bytes;
    uLong crc = 0;
    // Stays 0 on the early returns in Deflate, so an unfinished block fails the whole call.
    int ok = 0;
};

// Deflates block i of the input into its own raw run.
class BlockTask : public ParallelTask {
public:
    BlockTask(const unsigned char* data, size_t n, int level, std::vector<Block>& blocks)
        : data_(data), n_(n), level_(level), blocks_(blocks) {}

    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) Deflate(i);
    }

private:
    void Deflate(int i) {
        Block& b = blocks_[size_t(i)];
        const size_t start = size_t(i) * kBlockSize;
        // The last block takes what is left: for n = 2621440, block 2 starts at 2097152 and gets
        // 524288 bytes.
        const size_t len = start + kBlockSize < n_ ? kBlockSize : n_ - start;
        const bool last = size_t(i) + 1 == blocks_.size();
        b.crc = crc32(0L, data_ + start, uInt(len));

        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, level_, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
        // The dictionary is taken from the plain input, not from the previous block's output, so
        // no block has to wait for another.
        if (start > 0) {
            const size_t dict = start < kWindow ? start : kWindow;
            if (deflateSetDictionary(&z, data_ + start - dict, uInt(dict)) != Z_OK) {
                deflateEnd(&z);
                return;
            }
        }
        // A buffer that cannot be had fails the block as zlib's own state
        // does; the stream is ended either way.
        try {
            // The bound covers the data; the sync flush adds its empty stored block.
            b.bytes.resize(deflateBound(&z, uLong(len)) + 16);
            z.next_in = const_cast<Bytef*>(data_ + start);
            z.avail_in = uInt(len);
            const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
            int rc = Z_OK;
            for (;;) {
                // Worked out afresh each round, because the resize below may move the buffer.
                z.next_out = b.bytes.data() + z.total_out;
                z.avail_out = uInt(b.bytes.size() - z.total_out);
                rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR) break;
                // A sync flush is complete only when deflate leaves output room unused; a full
                // buffer may mean more is pending.
                if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
                b.bytes.resize(b.bytes.size() * 2);
            }
            b.bytes.resize(z.total_out);
            b.ok = rc != Z_STREAM_ERROR;
        } catch (const std::bad_alloc&) {
            std::vector<unsigned char>().swap(b.bytes);
            b.ok = 0;
        }
        deflateEnd(&z);
    }

    const unsigned char* data_;
    size_t n_;
    int level_;
    std::vector<Block>& blocks_;
};

void PutLE32(std::vector<unsigned char>& out, uint32_t v) {
    for (int k = 0; k < 4; k++) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Compress's body; what it cannot allocate throws.
int CompressBlocks(const unsigned char* data, size_t n, int level, ParallelServer* server,
                   std::vector<unsigned char>& out) {
    if (level < 0) level = 0;
    if (level > 9) level = 9;
    // Empty input still gets one block, since the stream needs a final deflate block to end it.
    const size_t count = n == 0 ? 1 : (n + kBlockSize - 1) / kBlockSize;
    if (count > size_t(INT32_MAX)) return 0;
    std::vector<Block> blocks(count);
    BlockTask task(data, n, level, blocks);
    if (server)
        server->Run(&task, 0, int(count), 1);
    else
        task.Run(0, int(count), 0);

    // The 10 header bytes and the 8 trailer bytes.
    size_t total = 18;
    for (const Block& b : blocks) {
        // Nothing has been written to out yet, so it is still empty here.
        if (!b.ok) return 0;
        total += b.bytes.size();
    }
    out.reserve(total);
    // Header: no name, no time; the extra-flags byte says "best" or "fastest"
    // as gzip itself writes it.
    const unsigned char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, xfl, 3};
    out.insert(out.end(), header, header + sizeof header);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t i = 0; i < count; i++) {
        const size_t start = i * kBlockSize;
        const size_t len = start + kBlockSize < n ? kBlockSize : n - start;
        crc = crc32_combine(crc, blocks[i].crc, z_off_t(len));
        out.insert(out.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
        std::vector<unsigned char>().swap(blocks[i].bytes);
    }
    PutLE32(out, uint32_t(crc));
    // The length is kept modulo 2^32, so 4294967301 bytes are recorded as 5.
    PutLE32(out, uint32_t(n & 0xffffffffu));
    return 1;
}

}  // namespace

int Compress(const unsigned char* data, size_t n, int level, ParallelServer* server,
             std::vector<unsigned char>& out) {
    // This comes before data is read, so data must not point into out.
    std::vector<unsigned char>().swap(out);
    try {
        return CompressBlocks(data, n, level, server, out);
    } catch (const std::bad_alloc&) {
        std::vector<unsigned char>().swap(out);
        return 0;
    }
}

}  // namespace gzipblocks
