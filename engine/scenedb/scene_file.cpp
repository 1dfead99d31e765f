// The store as a file: save, load (either byte order), text dump and the
// conversion of old 8-bit strings.

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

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

// Moves t's children into root (root's own are destroyed).
void TakeChildren(NodeTab* root, NodeTab* t) {
    root->SetCount(0);
    std::swap(root->children, t->children);
    std::swap(root->count, t->count);
    std::swap(root->capacity, t->capacity);
}
}  // namespace

int Scene::Save(const char* path) {
    return SaveBlocks(path, StorePrefI(kStorePrefCompress, 0) ? 9 : 0, task_server);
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

    // The root's child count tells the byte order: no real scene has more
    // than 65535 node classes.
    uint32_t first;
    int got = gzread(f, &first, 4);
    if (got != 4) {
        if (got < 0)
            ReadFailure(f);  // the gzip layer refused the data
        else
            LoadFail("the file is too short to hold a node table");
        if (StreamDamaged()) crc_error_count++;
        gzclose(f);
        return 0;
    }
    if (gzrewind(f) != 0) {
        gzclose(f);
        return LoadFail("couldn't read %s from its start", path);
    }
    bool swapped = first > 0xffffu;

    NodeTab* t = new (std::nothrow) NodeTab;
    if (!t) {
        gzclose(f);
        return LoadFail("out of memory");
    }
    int ok = swapped ? t->LoadSwapped(f) : t->Load(f);
    if (!ok && StreamDamaged()) crc_error_count++;
    if (ok) {
        char buf[4096];
        int drained = 0, got;
        while (drained < kMaxDrain && (got = gzread(f, buf, sizeof buf)) > 0) drained += got;
        int err = Z_OK;
        const char* why = gzerror(f, &err);
        if (err == Z_DATA_ERROR) {
            // The check value or length of the stream does not match its data.
            crc_error_count++;
            ok = LoadFail("the file is damaged: %s", GzipReason(why));
        } else if (err == Z_BUF_ERROR) {
            crc_error_count++;  // every record was read; the stream's trailer is cut
        }
    }
    int closed = gzclose(f);
    if (ok && closed != Z_OK && crc_error_count == 0) crc_error_count++;

    if (!root_) {
        root_ = t;
        return ok;
    }
    if (ok) {
        if (root_->count > 0) {
            // Loading over a tree: the old tree and every record into it go.
            pending.Flush();
            FlushUndo();
        }
        TakeChildren(root_, t);
    } else if (root_->count == 0) {
        TakeChildren(root_, t);  // an empty store keeps what was read
    }
    delete t;
    if (ok) load_error_message[0] = 0;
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
        char* text = static_cast<char*>(std::malloc(size_t(d->size)));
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
