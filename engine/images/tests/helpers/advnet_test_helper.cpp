// A stand-in camera-raw helper for the tests: started as "<name> -l <port>
// <token>", it connects to the engine, presents its token and answers
// configure, open, close, get-frame, read-still, shared-memory and
// free-block requests with the records the engine expects. Its behaviour is
// steered by environment variables:
//   CORVEX_ADVNET_MODE      "silent" never connects; "hang" never answers
//                           frames; "mute" presents its token, then takes
//                           requests and answers none
//   CORVEX_ADVNET_MODE_<program name>  the same, for that helper only
//   CORVEX_ADVNET_OPEN      "width height frames aspect rate": what every
//                           open reply states
//   CORVEX_ADVNET_DELAY_MS  wait before connecting
//   CORVEX_ADVNET_FRAME_MS  wait before answering each frame
//   CORVEX_ADVNET_LOG       file that gets one line per event
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/images/adv_shared_memory.h"
#include "engine/images/half.h"
#include "engine/images/tests/helpers/advnet_pattern.h"

namespace {

// Serve reads from it on the main thread, while replies may be written from several frame threads
// under writeLock.
int sock = -1;
std::mutex writeLock;
std::mutex logLock;
// Null until request 7 opens the segment. SendFrame puts its rows into the pool's blocks when it
// can and sends them over the socket otherwise.
std::unique_ptr<AdvSharedMemory> pool;
// Starts at 1 to stay in step with clips, whose entry 0 is a placeholder, so handle 0 can mean
// that an open failed.
int nextClip = 1;
std::string mode;

// An unset variable and one without a number both give 0, which the callers take as no wait.
int EnvInt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

// The file is opened and closed for each line, so an event can be read from it as soon as this
// returns.
void Note(const std::string& line) {
    const char* path = std::getenv("CORVEX_ADVNET_LOG");
    if (!path) return;
    std::lock_guard<std::mutex> hold(logLock);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// A socket read may deliver less than was asked for, so this loops until n bytes have arrived. End
// of stream and errors both give false, which makes Serve return.
bool ReadAll(void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n) {
        ssize_t r = read(sock, c, n);
        if (r <= 0) return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

bool WriteAll(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
        // MSG_NOSIGNAL turns a connection closed by the engine into an error return; without it
        // SIGPIPE would end the process.
        ssize_t r = send(sock, c, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

// Writes the low byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
void Put32(std::string& out, int32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(char(uint32_t(v) >> (8 * i)));
}
void Put16(std::string& out, int v) {
    out.push_back(char(v & 255));
    out.push_back(char((v >> 8) & 255));
}
// The length counts the closing zero byte, so "frameNumber" is sent as 12 followed by 12 bytes.
// ReadString expects the same form.
void PutString(std::string& out, const std::string& s) {
    Put32(out, int32_t(s.size() + 1));
    out += s;
    out.push_back(0);
}
int32_t Get32(const unsigned char* p) {
    // The top byte is made unsigned before the shift, because a value of 128 or more would run
    // into the sign bit of an int.
    return int32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

bool ReadString(std::string& s) {
    unsigned char len[4];
    if (!ReadAll(len, 4)) return false;
    int32_t n = Get32(len);
    // Even an empty string has length 1 for its zero byte. The upper limit of 1 MiB is checked
    // before memory is set aside for the text.
    if (n < 1 || n > (1 << 20)) return false;
    std::vector<char> b(static_cast<size_t>(n));
    if (!ReadAll(b.data(), b.size())) return false;
    s.assign(b.data(), size_t(n) - 1);
    return true;
}

// Builds the fixed 40 bytes that open every reply: eight 32-bit words, with two 16-bit fields
// between the fifth and the sixth. The kind repeats the request's code and the slot is handed back
// unchanged, which ties a reply to its request. Block numbers, pixels, metadata or a message
// follow, as the counts in the header announce.
std::string Header(int kind, int messageLength, int slot, int clip, int format, int depth, int w, int h,
                   int blocks, int meta) {
    std::string r;
    Put32(r, kind);
    Put32(r, messageLength);
    Put32(r, slot);
    Put32(r, clip);
    Put32(r, 0);
    Put16(r, format);
    Put16(r, depth);
    Put32(r, w);
    Put32(r, h);
    Put32(r, blocks);
    Put32(r, meta);
    return r;
}

void Reply(const std::string& bytes) {
    // Held for the whole record, so that replies from frame threads running at the same time can't
    // mix on the wire.
    std::lock_guard<std::mutex> hold(writeLock);
    WriteAll(bytes.data(), bytes.size());
}

void MessageReply(int kind, int slot, const std::string& message) {
    // An empty message means success and is sent as length 0 with no body; otherwise the length
    // includes the zero byte.
    std::string r = Header(kind, message.empty() ? 0 : int(message.size() + 1), slot, 0, 0, 0, 0, 0, 0, 0);
    if (!message.empty()) r += message + '\0';
    Reply(r);
}

struct Picture {
    int w = 0, h = 0, kind = 0, frames = 0;
    bool alpha = false;
};

// "clip_W_H_K_N[_a]" or "still_W_H_K[_a]" from the name part of a path.
bool ParseName(const std::string& path, Picture& p) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    std::string base = path.substr(path.find_last_of('/') + 1);
    // The marker counts only directly before the extension: "clip_64_32_0_10_a.raw" gives 64 x 32,
    // kind 0, 10 frames, with alpha.
    p.alpha = base.find("_a.") != std::string::npos;
    if (std::sscanf(base.c_str(), "clip_%d_%d_%d_%d", &p.w, &p.h, &p.kind, &p.frames) == 4) return true;
    p.frames = 1;
    return std::sscanf(base.c_str(), "still_%d_%d_%d", &p.w, &p.h, &p.kind) == 3;
}

int BytesPerPixel(int kind) { return kind == 0 ? 3 : kind == 3 ? 12 : 6; }

// Colour row y of a frame, as the wire carries it.
void Row(const Picture& p, int frame, int y, unsigned char* out) {
    for (int x = 0; x < p.w; x++) {
        for (int c = 0; c < 3; c++) {
            if (p.kind == 0) {
                out[x * 3 + c] = advnet_pattern::Byte(frame, x, y, c);
            } else if (p.kind == 1) {
                uint16_t v = advnet_pattern::Word(frame, x, y, c);
                // Copied bytewise because a row may start at an address that isn't aligned for the
                // sample type; this also goes for the halves and floats below.
                std::memcpy(out + x * 6 + c * 2, &v, 2);
            } else if (p.kind == 2) {
                float f = advnet_pattern::Value(frame, x, y, c);
                half hv;
                ConvertFloatToHalf(&f, &hv, 1);
                std::memcpy(out + x * 6 + c * 2, &hv, 2);
            } else {
                float f = advnet_pattern::Value(frame, x, y, c);
                std::memcpy(out + x * 12 + c * 4, &f, 4);
            }
        }
    }
}

void SendFrame(int kind, int slot, const Picture& p, int frame) {
    if (int ms = EnvInt("CORVEX_ADVNET_FRAME_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const size_t rowBytes = size_t(p.w) * size_t(BytesPerPixel(p.kind));
    // The low bits carry the pixel kind, and 0x100 says that an alpha plane follows the colour
    // rows.
    const int format = p.kind | (p.alpha ? 0x100 : 0);
    std::string meta;
    PutString(meta, "frameNumber");
    PutString(meta, std::to_string(frame));
    // Rows are never split between blocks. With blocks of 1000 bytes and 64 pixels of 3 bytes, a
    // row takes 192 and a block holds 5, leaving 40 bytes unused. Without a pool, or when a row is
    // longer than a block, this is 0 and the frame is streamed.
    const size_t rowsPerBlock = pool ? size_t(pool->blockBytes) / rowBytes : 0;
    if (rowsPerBlock) {
        // Both block counts round up. Continuing the example with 32 rows, colour needs 7 blocks;
        // alpha has one byte per pixel, so 15 rows fit in a block and 3 blocks are needed.
        const size_t colourBlocks = (size_t(p.h) + rowsPerBlock - 1) / rowsPerBlock;
        const size_t alphaRows = size_t(pool->blockBytes) / size_t(p.w);
        const size_t alphaBlocks = p.alpha ? (size_t(p.h) + alphaRows - 1) / alphaRows : 0;
        std::vector<int32_t> blocks;
        pool->RequestBlocks(int(colourBlocks + alphaBlocks), blocks);
        // Row 12 goes to the third block, as its row 2. All rows are in place before the reply
        // below names the blocks to the engine.
        for (int y = 0; y < p.h; y++)
            Row(p, frame, y,
                pool->Block(blocks[size_t(y) / rowsPerBlock]) + size_t(y) % rowsPerBlock * rowBytes);
        for (int y = 0; p.alpha && y < p.h; y++) {
            // Alpha blocks come after the colour blocks in the same list: row 20 is row 5 of entry
            // 7 + 1.
            unsigned char* a = pool->Block(blocks[colourBlocks + size_t(y) / alphaRows]) +
                               size_t(y) % alphaRows * size_t(p.w);
            for (int x = 0; x < p.w; x++) a[x] = advnet_pattern::Alpha(frame, x, y);
        }
        std::string r = Header(kind, 0, slot, 0, format, -1, p.w, p.h, int(blocks.size()), 1);
        // The block numbers directly follow the header, and the single metadata pair comes last.
        for (int32_t b : blocks) Put32(r, b);
        // Logged before the reply is sent, so the line is already in the file when the engine gets
        // the frame.
        Note("frame " + std::to_string(frame) + " blocks " + std::to_string(blocks.size()));
        Reply(r + meta);
        return;
    }
    // Zero blocks announce a streamed frame: colour rows, then the alpha plane, then the metadata
    // all follow in the same record.
    std::string r = Header(kind, 0, slot, 0, format, -1, p.w, p.h, 0, 1);
    std::vector<unsigned char> row(rowBytes);
    for (int y = 0; y < p.h; y++) {
        Row(p, frame, y, row.data());
        r.append(reinterpret_cast<char*>(row.data()), rowBytes);
    }
    for (int y = 0; p.alpha && y < p.h; y++)
        for (int x = 0; x < p.w; x++) r.push_back(char(advnet_pattern::Alpha(frame, x, y)));
    Note("frame " + std::to_string(frame) + " stream");
    Reply(r + meta);
}

// Indexed by clip handle, with entry 0 as the placeholder. Entries are only ever appended, so a
// handle keeps its place after a close.
std::vector<Picture> clips(1);

void Serve() {
    const bool hang = mode == "hang";
    if (mode == "mute") {
        // Takes every byte it is sent, so the engine's writes never block, and answers nothing.
        char b[4096];
        while (read(sock, b, sizeof b) > 0) {
        }
        return;
    }
    for (;;) {
        unsigned char h[16];
        // Every request starts with four words: code, slot, clip and one argument. Each case must
        // take in the rest of its request completely, even parts it has no use for, or the next
        // header would be read from the middle of this one.
        if (!ReadAll(h, 16)) return;
        const int op = Get32(h), slot = Get32(h + 4), clip = Get32(h + 8), arg = Get32(h + 12);
        std::string text;
        unsigned char control[16];
        switch (op) {
            case 2:
                if (!ReadString(text)) return;
                Note("configure " + text);
                MessageReply(2, slot, "");
                break;
            case 3: {
                if (!ReadString(text)) return;
                Picture p;
                if (!ParseName(text, p)) {
                    // A failed open has the same layout as a successful one: three zero words
                    // stand where the frame count, aspect and rate would be, then comes the
                    // message. sizeof counts the zero byte, giving 16.
                    std::string r = Header(3, int(sizeof "Can't open clip"), slot, 0, 0, 0, 0, 0, 0, 0);
                    Put32(r, 0);
                    Put32(r, 0);
                    Put32(r, 0);
                    r += std::string("Can't open clip") + '\0';
                    Reply(r);
                    break;
                }
                const int handle = nextClip++;
                clips.push_back(p);
                int w = p.w, hi = p.h, frames = p.frames;
                float aspect = float(p.w) / float(p.h), rate = 23.976f;
                if (const char* stated = std::getenv("CORVEX_ADVNET_OPEN"))
                    std::sscanf(stated, "%d %d %d %f %f", &w, &hi, &frames, &aspect, &rate);
                std::string r = Header(3, 0, slot, handle, 0, 0, w, hi, 0, 0);
                Put32(r, frames);
                r.append(reinterpret_cast<char*>(&aspect), 4);
                r.append(reinterpret_cast<char*>(&rate), 4);
                Note("open " + text + " clip " + std::to_string(handle));
                Reply(r);
                break;
            }
            case 4:
                Note("close " + std::to_string(clip));
                MessageReply(4, slot, "");
                break;
            case 5: {
                if (!ReadAll(control, 16)) return;
                // The control words have been read by now, so later requests are still understood
                // although this one gets no answer.
                if (hang) break;
                if (clip <= 0 || size_t(clip) >= clips.size()) {
                    MessageReply(5, slot, "no such clip");
                    break;
                }
                Picture p = clips[size_t(clip)];
                // One thread per frame, so a delayed frame doesn't hold up the next request.
                // Replies can therefore leave out of order, and the slot tells them apart. The
                // picture is captured by value because the locals here are gone before the thread
                // ends.
                std::thread([p, slot, arg] { SendFrame(5, slot, p, arg); }).detach();
                break;
            }
            case 6: {
                Picture p;
                if (!ReadAll(control, 16) || !ReadString(text)) return;
                if (!ParseName(text, p)) {
                    MessageReply(6, slot, "Can't read still");
                    break;
                }
                // Sent from this thread, so the frame delay also holds up the requests behind it.
                SendFrame(6, slot, p, 0);
                break;
            }
            case 7: {
                if (!ReadString(text)) return;
                // For this request the clip and argument words carry the pool's two constructor
                // arguments. If the segment can't be opened the pool is dropped again and frames
                // go over the socket.
                pool = std::make_unique<AdvSharedMemory>(clip, arg);
                if (!pool->OpenShared(text.c_str())) {
                    pool.reset();
                    MessageReply(7, slot, "no shared memory");
                    break;
                }
                pool->SetUpFreeBlocks();
                Note("shared " + std::to_string(clip) + " " + std::to_string(arg));
                MessageReply(7, slot, "");
                break;
            }
            case 8: {
                // The argument is the number of block indexes that follow; a negative one counts
                // as none. The list is read even without a pool to keep the stream in step, and no
                // reply is sent.
                std::vector<int32_t> list(size_t(arg > 0 ? arg : 0));
                for (int32_t& b : list) {
                    unsigned char v[4];
                    if (!ReadAll(v, 4)) return;
                    b = Get32(v);
                }
                Note("free " + std::to_string(list.size()));
                if (pool) pool->FreeBlocks(list);
                break;
            }
            default:
                // The length of an unknown request can't be known, so there is no way to find the
                // next one and serving ends.
                return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "-l") return 2;
    const std::string program = std::string(argv[0]).substr(std::string(argv[0]).find_last_of('/') + 1);
    Note("pid " + std::to_string(getpid()) + " " + program);
    // The variable for this program's name is tried first and wins as soon as it is set, even to
    // an empty value.
    for (std::string name :
         {std::string("CORVEX_ADVNET_MODE_") + program, std::string("CORVEX_ADVNET_MODE")}) {
        if (const char* v = std::getenv(name.c_str())) {
            mode = v;
            break;
        }
    }
    if (mode == "silent") {
        // pause returns after a handled signal, hence the loop.
        for (;;) pause();
    }
    if (int ms = EnvInt("CORVEX_ADVNET_DELAY_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(std::atoi(argv[2])));
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
    std::string token;
    PutString(token, argv[3]);
    // The token has to be the first thing on the connection, before any request is read.
    if (!WriteAll(token.data(), token.size())) return 4;
    Serve();
    // Frame threads may still hold the pool: leave without tearing it down.
    std::fflush(nullptr);
    _exit(0);
}
