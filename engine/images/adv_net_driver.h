#pragma once
// AdvNetDriver: one connection to one camera-raw helper program. The engine
// starts the helper, accepts its connection on a loopback port, and sends it
// fixed little-endian request records (configure, open, close, get frame,
// read still, shared memory, free blocks). Up to 32 requests wait at once,
// each in a slot; one receiver thread reads every reply and wakes the slot
// it names. Pixels come in the stream after the reply or in blocks of a
// shared-memory pool.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/images/reader.h"
#include "engine/platform/rstring.h"
#include "engine/platform/threads.h"

class AdvNetReader;
class AdvSharedMemory;
class ImgBuffer;
class MetaDict;

// Request opcodes; replies carry the opcode they answer as their kind.
enum AdvOpcode : int32_t {
    kAdvConfigure = 2,
    kAdvOpenClip = 3,
    kAdvCloseClip = 4,
    kAdvGetFrame = 5,
    kAdvReadStill = 6,
    kAdvSharedMemory = 7,
    kAdvFreeBlocks = 8,
};

constexpr int kAdvMaxSlots = 32;
constexpr int kAdvReplyHeaderBytes = 40;
constexpr int kAdvRequestHeaderBytes = 16;
constexpr int kAdvTokenDigits = 8;

// The 40-byte reply header.
struct AdvReplyHeader {
    int32_t kind;
    int32_t messageLength;
    int32_t slot;
    int32_t clip;
    int32_t unused;
    uint16_t format;  // low 6 bits the pixel kind; 0x100 an alpha plane follows
    int16_t depth;
    int32_t width;
    int32_t height;
    int32_t blockCount;
    int32_t metaCount;
};

struct AdvSlot {
    HANDLE done = nullptr;         // posted by the receiver when the reply is in
    HANDLE closeWaiter = nullptr;  // posted when the slot is freed
    AdvNetReader* reader = nullptr;
    int32_t state = 0;  // 0 free, 1 taken, 2 waiting for the reply
    int32_t owner = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t bytesPerPixel = 0;
    int32_t depth = 0;
    int32_t messageLength = 0;
    std::vector<unsigned char> pixels;  // colour then alpha bytes; kept between uses
    size_t pixelBytes = 0;              // bytes of pixels this reply filled
    std::vector<int32_t> blocks;
    MetaDict* metadata = nullptr;
    RString message;
    int32_t opcode = 0;    // the request waiting here
    bool replied = false;  // a reply already came for it
};

class AdvNetDriver {
public:
    // A slot count outside 1..32 becomes 32.
    AdvNetDriver(int kindLetter, int slotCount);
    // Shuts the connection, waits for the receiver, reaps the helper.
    ~AdvNetDriver();
    AdvNetDriver(const AdvNetDriver&) = delete;
    AdvNetDriver& operator=(const AdvNetDriver&) = delete;

    // Starts the kind's helper from the program folder and accepts its
    // connection; 1 on success.
    int OpenSocket();
    // Starts program in the background with "-l", the port and the run token
    // as its arguments, without a shell; 1 when it started.
    int StartServer(const char* program, int port);
    // Sends the option text; it is replaced by the reply's message (empty
    // when no reply came). 1 when the reply has none.
    int Configure(RString& options);
    // Opens a clip into reader; 1 on success. A reply whose size, length,
    // aspect or rate no clip can have is refused with a log line.
    int Open(const RString& file, AdvNetReader* reader);
    ImgBuffer* GetFrame(int clip, int frame, ReaderControl& control);
    ImgBuffer* ReadStill(const char* file, ReaderControl& control, RString& message);
    // Waits (within replyWaitMs) until no request of clip is in flight, then
    // closes it at the helper. Nothing once the connection is dead.
    void Close(int clip);
    // Makes the shared pool and announces it; 1 on success.
    int SetShared(int32_t blockBytes, int32_t blockCount);
    void FreeRemBlocks(std::vector<int32_t>& list);
    ImgBuffer* CreateImgBuffer(int slot);
    ImgBuffer* GetImgBufferShared(int slot);

    int Send(const void* bytes, size_t count);
    int BSend(const void* bytes, size_t count);
    int BFlush();
    int BSendString(const char* text);
    int Recv(void* buffer, size_t count);
    // Reads a message of length bytes into text; 0 for a negative or
    // oversized length or a short read.
    int GetError(int length, RString& text);
    // Reads one string record through the scratch buffer.
    int GetRString(RString& text, std::vector<char>& scratch);

    int GetFreeSlot(int owner);
    // Waits for the slot's reply within replyWaitMs; 1 when it came. A
    // helper that misses the deadline is stopped (AbandonHelper); the wait
    // then lasts only until the receiver has let go of the slot, and gives 0.
    int WaitSlot(int slot);
    void ReleaseSlot(int slot);
    void FreeSlot(int slot);
    int TagInProgress(int clip, HANDLE sem);
    void UnblockWaiting();

    // Reads and hands over one reply; 0 when the connection ended or the
    // reply cannot be trusted, which ends the receiver.
    int ReceiveReply();
    // The receiver loop: replies until one fails, then the driver is dead
    // and every waiting request wakes with no image.
    void ResponseServer();

    int sock = -1;
    MyCSLock sendLock;
    int32_t kind;
    int32_t slotCount;
    AdvSlot slots[kAdvMaxSlots];
    HANDLE freeSlotSem = nullptr;
    MyCSLock slotLock;
    std::vector<int32_t> freeSlots;
    AdvSharedMemory* shared = nullptr;
    int32_t blockBytes = 0;
    unsigned char sendBuffer[4096];
    size_t sendCount = 0;
    std::atomic<int> dead{0};
    HANDLE exitSem = nullptr;

    // Ends a helper that missed a deadline (what: what it failed to do, as
    // in "did not answer configure"): logs it once, kills the helper and
    // shuts the connection, so the receiver ends, wakes every waiting
    // request and reaps the helper.
    void AbandonHelper(const char* what);

    bool receiverStarted = false;
    std::atomic<pid_t> helperPid{-1};  // -1 once reaped
    std::atomic<int> listenPort{0};    // while waiting for the helper
    char token[kAdvTokenDigits + 1] = {0};
    DWORD acceptWaitMs = 3000;
    // Every request's reply, and a closing clip's requests in flight, must
    // come within this; a helper that misses it is taken as hung.
    DWORD replyWaitMs;
    std::atomic<int> abandoned{0};

private:
    int RequestHeader(int32_t opcode, int32_t slot, int32_t clip, int32_t argument);
    int SendControl(const ReaderControl& control);
    // Takes a slot, sends the header (and payload through send), waits; the
    // slot index, or -1 when the request could not be made.
    template <typename Payload>
    int Exchange(int32_t opcode, int32_t owner, int32_t clip, int32_t argument, Payload send);
    ImgBuffer* FrameFromSlot(int slot);
    int ReadPixels(AdvSlot& s, const AdvReplyHeader& h);
    // Waits up to a second for the helper to leave, then kills it; reaps it.
    void ReapHelper();
    void KillHelper();
    // Waits on sem count times within replyWaitMs; past that the helper is
    // abandoned, which wakes every request.
    void AwaitWithin(HANDLE sem, int count);

    MyCSLock helperLock;  // a pid is killed only while it is still our unreaped child
};

// The loopback port helpers are asked to connect to; 0 lets the system pick.
extern int specific_advrdr_port;
// The reply deadline new drivers start with (AdvNetDriver::replyWaitMs), in ms.
extern DWORD adv_reply_wait_ms;

// Name of the kind's helper program, "" for a kind without one.
const char* AdvProgramName(int kindLetter);
// Parses the 40 little-endian bytes of a reply header.
AdvReplyHeader ParseAdvReplyHeader(const unsigned char* bytes);
