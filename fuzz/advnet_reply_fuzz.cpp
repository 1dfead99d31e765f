// Replies of a camera-raw helper, read by the driver's receiver into four
// waiting requests (open, frame, still, configure), and the frames built
// from them, from the stream or from a small shared block pool.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/images/adv_net_driver.h"
#include "engine/images/adv_net_reader.h"
#include "engine/images/adv_shared_memory.h"
#include "engine/images/img_buffer.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int32_t kPoolBlockBytes = 4096;
constexpr int32_t kPoolBlocks = 16;
// The seeds address their replies to slots 0 to 3 in this order: open 0, frame 1, still 2,
// configure 3. Reordering the list would point them at requests of another kind.
const int32_t kOpcodes[] = {kAdvOpenClip, kAdvGetFrame, kAdvReadStill, kAdvConfigure};

void Put32(std::string& s, int32_t v) {
    // Low byte first. The cast makes a negative value, such as a slot of -1, shift as plain bits.
    for (int i = 0; i < 4; i++) s.push_back(char(uint32_t(v) >> (8 * i)));
}

// Packs 40 bytes: five 32-bit fields (the fifth 0), format and depth in 16 bits each, then four
// more 32-bit fields. msgLen and blocks must match what the caller appends.
std::string Header(int kind, int msgLen, int slot, int clip, int format, int depth, int w, int h, int blocks,
                   int meta) {
    std::string r;
    Put32(r, kind);
    Put32(r, msgLen);
    Put32(r, slot);
    Put32(r, clip);
    Put32(r, 0);
    r.push_back(char(format & 255));
    r.push_back(char(format >> 8));
    r.push_back(char(depth & 255));
    r.push_back(char((depth >> 8) & 255));
    Put32(r, w);
    Put32(r, h);
    Put32(r, blocks);
    Put32(r, meta);
    return r;
}

// The length counts the closing zero, so "timecode" goes out as 9 and then 9 bytes.
void PutString(std::string& s, const std::string& text) {
    Put32(s, int32_t(text.size() + 1));
    s += text;
    s.push_back(0);
}

std::string Frame(int slot, int kind, bool alpha, int w, int h) {
    // Colour bytes per pixel by kind: 3, 6, 6 and 12. A 3 x 2 frame of kind 1 with alpha holds 36
    // colour bytes and 6 alpha bytes.
    const int bpp = kind == 0 ? 3 : kind == 3 ? 12 : 6;
    std::string r = Header(5, 0, slot, 0, kind | (alpha ? 0x100 : 0), -1, w, h, 0, 1);
    for (int i = 0; i < w * h * bpp + (alpha ? w * h : 0); i++) r.push_back(char(i * 7));
    PutString(r, "timecode");
    PutString(r, "01:00:00:00");
    return r;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string open = Header(3, 0, 0, 1, 0, 0, 4, 2, 0, 0);
    Put32(open, 10);
    float aspect = 2.0f, rate = 24.0f;
    open.append(reinterpret_cast<char*>(&aspect), 4);
    open.append(reinterpret_cast<char*>(&rate), 4);
    seeds.Add("open.bin", open);
    for (int kind = 0; kind < 4; kind++)
        seeds.Add("frame_" + std::to_string(kind) + ".bin", Frame(1, kind, kind & 1, 3, 2));
    // Three block numbers follow the header in place of pixels, out of order but all below
    // kPoolBlocks.
    std::string shared = Header(6, 0, 2, 0, 3, 2, 100, 20, 3, 0);
    Put32(shared, 4);
    Put32(shared, 0);
    Put32(shared, 9);
    seeds.Add("still_shared.bin", shared);
    // The explicit length 6 keeps the closing zero, which a plain C string conversion would drop,
    // and agrees with the length in the header.
    std::string message = Header(2, 6, 3, 0, 0, 0, 0, 0, 0, 0) + std::string("oops!\0", 6);
    seeds.Add("configure.bin", message + Header(1, 3, -1, 0, 0, 0, 0, 0, 0, 0) + std::string("no\0", 3));
    seeds.Add("all.bin", open + Frame(1, 2, true, 2, 2) + shared + message);
}

// Made on the first call and kept for the process. A failed creation is remembered as null too and
// not tried again.
AdvSharedMemory* Pool() {
    static AdvSharedMemory* pool = [] {
        auto* p = new AdvSharedMemory(kPoolBlockBytes, kPoolBlocks);
        RString name;
        if (!p->CreateShared(name)) {
            delete p;
            return static_cast<AdvSharedMemory*>(nullptr);
        }
        return p;
    }();
    return pool;
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const int fd = open(file.Set(data, size), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    AdvNetDriver driver('A', 4);
    driver.sock = fd;  // closed by the driver
    driver.shared = Pool();
    // Must be the block size the pool was made with.
    driver.blockBytes = kPoolBlockBytes;
    AdvNetReader reader(nullptr, 'A');
    for (int32_t opcode : kOpcodes) {
        const int slot = driver.GetFreeSlot(-2);
        driver.slots[slot].opcode = opcode;
        driver.slots[slot].state = 2;
        if (opcode == kAdvOpenClip) driver.slots[slot].reader = &reader;
    }
    // At most 64 replies are taken from one input, which bounds its running time.
    for (int n = 0; n < 64 && driver.ReceiveReply(); n++) {
        for (int i = 0; i < driver.slotCount; i++) {
            AdvSlot& s = driver.slots[i];
            if (!s.replied) continue;
            if (s.opcode == kAdvGetFrame || s.opcode == kAdvReadStill) {
                // A block list wins over pixels from the stream. Without blocks, a frame is built
                // only when the width and pixel size are both nonzero.
                ImgBuffer* b = !s.blocks.empty()         ? driver.GetImgBufferShared(i)
                               : s.width && s.pixelBytes ? driver.CreateImgBuffer(i)
                                                         : nullptr;
                if (b) b->OptRelease();
            }
            // Puts the slot back to waiting, so a later reply in the same input can answer it
            // again.
            s.replied = false;
            s.state = 2;
        }
    }
    driver.shared = nullptr;  // the pool outlives every input
    return 0;
}
