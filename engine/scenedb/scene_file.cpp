// The store as a file: save, load (either byte order), text dump and the
// conversion of old 8-bit strings.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/unicorn.h"
#include "engine/scenedb/node_io.h"
#include "engine/scenedb/scene.h"
#include "engine/scenedb/store_prefs.h"

using namespace nodeio;

namespace {
// After the root record the rest of the stream is read (and dropped) so that
// the gzip trailer gets checked; a stream with more than this left is not
// checked further.
constexpr int kMaxDrain = 1 << 20;

// Deflate turns one byte into at most about 1032; a stored or plain file
// holds no more than its size.
constexpr int64_t kMaxInflation = 1032;

void BudgetFor(const char* path) {
    struct stat st;
    SetLoadBudget(stat(path, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) * kMaxInflation + 4096
                                                              : -1);
}

// Moves t's children into root (root's own are destroyed).
void TakeChildren(NodeTab* root, NodeTab* t) {
    root->SetCount(0);
    std::swap(root->children, t->children);
    std::swap(root->count, t->count);
    std::swap(root->capacity, t->capacity);
}
}  // namespace

int Scene::Save(const char* path, const char* backup) {
    return SaveBlocks(path, StorePrefI(kStorePrefCompress, 0) ? 9 : 0, task_server, backup);
}

int Scene::SaveLevel(const char* path, int level) {
    BeginSave();
    char mode[4] = {'w', 'b', char('0' + (level < 0 ? 0 : level > 9 ? 9 : level)), 0};
    gzFile f = path ? gzopen(path, mode) : nullptr;
    if (!f) return SaveFail("couldn't open output file");
    int ok = root_ ? root_->Save(f) : WriteI32(f, 0);
    int closed = gzclose(f);
    if (!ok) return 0;
    if (closed != Z_OK) return SaveFail("couldn't finish writing the output file");
    return 1;
}

namespace {

// Reads the root table's record from f into a new table (*out, also when the
// read failed part way). 1 when every record was read.
int ReadTree(gzFile f, const char* path, NodeTab** out) {
    *out = nullptr;
    // The root's child count tells the byte order: no real scene has more
    // than 65535 node classes.
    uint32_t first;
    int got = gzread(f, &first, 4);
    if (got != 4) {
        if (got < 0) return ReadFailure(f);  // the gzip layer refused the data
        return LoadFail("the file is too short to hold a node table");
    }
    if (gzrewind(f) != 0) return LoadFail("couldn't read %s from its start", path);
    BudgetFor(path);
    bool swapped = first > 0xffffu;
    NodeTab* t = new (std::nothrow) NodeTab;
    if (!t) return LoadFail("out of memory");
    *out = t;
    return swapped ? t->LoadSwapped(f) : t->Load(f);
}

// Inflates the gzip file at path into an unnamed file in memory (else in the
// temporary folder), as far as its data can be inflated. The gzip reader
// drops the last block of data it inflated when the stream's check fails, so
// a file whose data is whole but whose trailer is damaged can only be read
// this way. Null when the file is not gzip or nothing came out.
FILE* InflateToTemporary(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return nullptr;
    constexpr size_t kBlock = 1 << 16;
    // Not in the temporary folder: that may be unwritable, and a scene whose
    // records are all there must load regardless. A kernel or sandbox
    // without files in memory still has the temporary folder.
    const int memory = memfd_create("corvex-inflate", MFD_CLOEXEC);
    FILE* out = memory >= 0 ? fdopen(memory, "w+b") : nullptr;
    if (!out && memory >= 0) close(memory);
    if (!out) out = std::tmpfile();
    auto* src = static_cast<unsigned char*>(myMalloc(2 * kBlock));
    unsigned char* dst = src ? src + kBlock : nullptr;
    z_stream z{};
    if (!out || !src || inflateInit2(&z, 15 + 16) != Z_OK) {
        if (out) std::fclose(out);
        std::free(src);
        std::fclose(in);
        return nullptr;
    }
    int64_t produced = 0;
    unsigned char head[2] = {0, 0};
    bool eof = false;
    auto refill = [&] {
        if (z.avail_in > 0 || eof) return;
        size_t n = std::fread(src, 1, kBlock, in);
        if (n == 0) eof = true;
        z.next_in = src;
        z.avail_in = unsigned(n);
    };
    for (;;) {
        refill();
        z.next_out = dst;
        z.avail_out = unsigned(kBlock);
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t made = kBlock - z.avail_out;
        if (made && std::fwrite(dst, 1, made, out) != made) break;
        for (size_t i = 0; i < made && produced + int64_t(i) < 2; i++) head[produced + int64_t(i)] = dst[i];
        produced += int64_t(made);
        if (rc == Z_STREAM_END) {
            // Members may follow one another, as the gzip reader allows.
            refill();
            if (z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b && inflateReset(&z) == Z_OK)
                continue;
            break;
        }
        if (rc == Z_BUF_ERROR && !eof) continue;  // wants more input
        if (rc != Z_OK) break;                    // cut short or damaged: what came out is all there is
    }
    inflateEnd(&z);
    std::free(src);
    std::fclose(in);
    // Inflated data that begins like a gzip stream would be taken for one.
    bool gzipLike = produced >= 2 && head[0] == 0x1f && head[1] == 0x8b;
    if (produced == 0 || gzipLike || std::fflush(out) != 0) {
        std::fclose(out);
        return nullptr;
    }
    return out;
}

// Reads the records again from the inflated data of a file whose gzip layer
// reported damage. 1 (and the tree in *out) when every record is there.
int ReadInflated(const char* path, NodeTab** out) {
    *out = nullptr;
    FILE* data = InflateToTemporary(path);
    if (!data) return 0;
    int ok = 0;
    // The gzip reader starts where the descriptor stands.
    int fd = dup(fileno(data));
    gzFile f = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? gzdopen(fd, "rb") : nullptr;
    if (!f && fd >= 0) close(fd);
    if (f) {
        ok = ReadTree(f, path, out);
        gzclose(f);
    }
    std::fclose(data);
    return ok;
}

}  // namespace

int Scene::Load(const char* path) {
    crc_error_count = 0;
    BeginLoad();
    if (!path) return LoadFail("no file name");
    gzFile f = gzopen(path, "rb");
    if (!f) {
        usleep(750 * 1000);  // the file may be held briefly by another writer
        f = gzopen(path, "rb");
    }
    if (!f) return LoadFail("couldn't open %s", path);

    NodeTab* t = nullptr;
    int ok = ReadTree(f, path, &t);
    if (ok) {
        // The rest of the stream is read (and dropped) so that its trailer
        // gets checked. Damage found there, after every record, is counted
        // for the caller to warn about; the scene itself is whole.
        char buf[4096];
        int drained = 0, got;
        while (drained < kMaxDrain && (got = gzread(f, buf, sizeof buf)) > 0) drained += got;
        int err = Z_OK;
        gzerror(f, &err);
        if (err == Z_DATA_ERROR || err == Z_BUF_ERROR) crc_error_count++;
    }
    bool damaged = !ok && StreamDamaged();
    int closed = gzclose(f);
    if (ok && closed != Z_OK && crc_error_count == 0) crc_error_count++;
    if (damaged) {
        crc_error_count++;
        // The damage may lie after the last record (a bad check value or
        // length): then the records are all there and the scene loads.
        char why[sizeof load_error_message];
        std::memcpy(why, load_error_message, sizeof why);
        BeginLoad();
        NodeTab* again = nullptr;
        if (ReadInflated(path, &again)) {
            delete t;
            t = again;
            ok = 1;
        } else {
            delete again;
            std::memcpy(load_error_message, why, sizeof why);
        }
    }
    if (!t) return 0;

    if (!root_) {
        root_ = t;
        AfterLoad();
        return ok;
    }
    bool took = true;
    if (ok) {
        if (root_->count > 0) {
            // Loading over a tree: the old tree and every record into it go.
            pending.Flush();
            FlushUndo();
        }
        TakeChildren(root_, t);
    } else if (root_->count == 0) {
        TakeChildren(root_, t);  // an empty store keeps what was read
    } else {
        took = false;
    }
    delete t;
    if (ok) load_error_message[0] = 0;
    if (took) AfterLoad();
    return ok;
}

int Scene::Dump(const char* path) {
    FILE* f = path ? fopen(path, "wt") : nullptr;
    if (!f) return 0;
    if (root_) root_->Dump(f, "");
    int bad = ferror(f);
    return (fclose(f) == 0 && !bad) ? 1 : 0;
}

RString Scene::DumpText() {
    RString out;
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    if (!f) return out;
    if (root_) root_->Dump(f, "");
    fclose(f);
    if (buf) out = buf;
    std::free(buf);
    return out;
}

int Scene::ConvertToUTF8(int codePage, NodeTab* table) {
    if (codePage == 65001) return 0;
    NodeTab* t = table ? table : root_;
    if (!t) return 0;
    int converted = 0;
    for (int i = 0; i < t->count; i++) {
        NodeHdr* c = t->children[i];
        if (!c) continue;
        if (NodeTab* sub = c->AsTab()) {
            converted += ConvertToUTF8(codePage, sub);
            continue;
        }
        Datum* d = c->AsDatum();
        if (!d || d->type != kTypeString || d->size <= 0) continue;
        char* text = static_cast<char*>(myMalloc(size_t(d->size)));
        if (!text) continue;
        std::memcpy(text, d->bytes, size_t(d->size));
        text[d->size - 1] = 0;
        bool ascii = true;
        for (const char* p = text; *p; p++)
            if (static_cast<unsigned char>(*p) >= 0x80) ascii = false;
        if (!ascii) {
            char* utf8 = MBtoUTF8(text, codePage);
            if (utf8 && std::strcmp(utf8, text) != 0) {
                Datum* nd = Datum::Make(kTypeString, utf8, int(std::strlen(utf8)) + 1);
                if (nd && ReplaceChild(t, i, nd)) converted++;
            }
            std::free(utf8);
        }
        std::free(text);
    }
    return converted;
}
