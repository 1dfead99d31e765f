/*
 * Reads a planar RGB or RGBA image file into an ImgBuffer and writes frames back out in the same
 * layout. The reader checks the header and the line tables against the file's size, then decodes
 * one row at a time through a shared scratch buffer, joins the channel planes into pixels and sets
 * them bottom row first. A movie output object keeps the settings and the current frame name, and
 * makes a fresh SGIBucket for each frame it writes. The bucket goes from Begin through its line
 * writers to Finish, and a failure on the way abandons the replacement file. Encoded files depend
 * on two tables after the header, the offsets and then the lengths, indexed by row + channel *
 * height.
 */
#include "engine/images/sgi_files.h"

#include <cstring>
#include <new>

#include "engine/images/compress_choice.h"
#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/sequence_names.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"

using namespace file_bytes;

int32_t sgi_do_compress = 1;

namespace {

constexpr int kHeaderBytes = 512;
constexpr int kMagic = 474;
constexpr const char* kReaderTitle = "Corvex SGIRGB File Format Reader";
constexpr const char* kWriterTitle = "Corvex SGIRGB Writer";
constexpr const char* kSettingsTitle = "Corvex SGI File Format Writer";

// Returns null so that a failed check can report and leave in a single statement; WriteFailure
// does the same with 0.
ImgBuffer* ReadFailure(const char* message) {
    MessageBox(hMainWindow, message, kReaderTitle, 0);
    return nullptr;
}

int WriteFailure(const char* message) {
    MessageBox(hMainWindow, message, kWriterTitle, 0);
    return 0;
}

// The most bytes a line of width values can sensibly pack to: a packet per
// value and the zero packet.
size_t MaxPackedLine(int width, int bytes) { return (size_t(width) * 2 + 2) * size_t(bytes); }

// Expands the packets of one line into width values of T (bytes big-endian),
// one every stride; false when a packet overruns the line or the bytes end
// before width values.
template <class T>
bool Expand(const unsigned char* s, size_t n, int width, T* dst, int stride) {
    // A packet header is as wide as a value, so 16-bit lines carry two-byte headers of which only
    // the low byte is used below.
    constexpr size_t unit = sizeof(T);
    auto get = [&](size_t at) { return unit == 1 ? T(s[at]) : T(s[at] << 8 | s[at + 1]); };
    size_t at = 0;
    int x = 0;
    while (n - at >= unit) {
        const unsigned header = get(at);
        at += unit;
        // The low seven bits count values and bit 0x80 tells literals from a run: 82 07 08 gives
        // 7, 8, while 04 05 gives 5, 5, 5, 5. A zero count ends the line.
        const int count = int(header & 0x7F);
        if (count == 0) break;
        // Checked before anything is stored, so a bad count cannot write past the end of dst.
        if (count > width - x) return false;
        if (header & 0x80) {
            if ((n - at) / unit < size_t(count)) return false;
            for (int i = 0; i < count; i++, at += unit) dst[size_t(x + i) * stride] = get(at);
        } else {
            if (n - at < unit) return false;
            const T v = get(at);
            at += unit;
            for (int i = 0; i < count; i++) dst[size_t(x + i) * stride] = v;
        }
        x += count;
    }
    // A full line without its zero packet is accepted, but a zero packet that comes early is not.
    return x == width;
}

// Packs n values as runs and literals and returns the bytes written. The values 5 5 5 5 7 8 become
// 04 05 82 07 08 00: a run of four, two literals and the end packet. out needs room for
// MaxPackedLine(n, sizeof(T)) bytes, as nothing here checks it.
template <class T>
size_t Encode(const T* v, int n, unsigned char* out) {
    unsigned char* o = out;
    auto put = [&](unsigned value) {
        if (sizeof(T) == 2) *o++ = static_cast<unsigned char>(value >> 8);
        *o++ = static_cast<unsigned char>(value);
    };
    // Only three or more equal values start a run; a pair stays among the literals, where it costs
    // no more than a run packet would.
    auto threeEqual = [&](int p) { return n - p >= 3 && v[p] == v[p + 1] && v[p] == v[p + 2]; };
    int x = 0;
    while (x < n) {
        if (threeEqual(x)) {
            // Counts stop at 127, the most that seven bits hold, so 200 equal values become runs
            // of 127 and 73.
            int c = 3;
            while (c < 127 && x + c < n && v[x + c] == v[x]) c++;
            put(unsigned(c));
            put(v[x]);
            x += c;
        } else {
            // The first value has just failed threeEqual, so this loop takes at least one value
            // and x moves forward.
            int c = 0;
            while (x + c < n && c < 127 && !threeEqual(x + c)) c++;
            put(0x80u | unsigned(c));
            for (int i = 0; i < c; i++) put(v[x + i]);
            x += c;
        }
    }
    put(0);
    return size_t(o - out);
}

}  // namespace

ImgBuffer* GetSGIRGBBuffer(const char* path, ReaderControl& control) {
    SGIReader reader;
    return reader.GetBuffer(path, control);
}

// Reads from the current file position, so the offsets must be read straight after the header and
// the lengths straight after them. The table covers the file's channels, including an alpha
// channel that won't be used; otherwise the second table would be read from the wrong place.
bool SGIReader::ReadLongTab(std::vector<uint32_t>& tab) {
    const size_t n = size_t(height) * size_t(fileChannels);
    std::vector<unsigned char> raw(n * 4);
    if (!ReadAll(file, raw.data(), raw.size())) return false;
    tab.resize(n);
    for (size_t i = 0; i < n; i++) tab[i] = BE32(&raw[i * 4]);
    return true;
}

// Relies on GetBuffer having loaded both tables and sized scratch. Offsets and lengths are widened
// to 64 bits so that the comparisons with the file size can't wrap.
long SGIReader::ReadPacked(int y, int z) {
    const size_t i = size_t(y) + size_t(z) * size_t(height);
    const int64_t start = starts[i];
    if (start >= fileBytes) return -1;
    // A stored length past what a line can need, or past the file, is cut:
    // the packets must end the line before then anyway.
    int64_t n = lengths[i];
    if (n > int64_t(scratch.size())) n = int64_t(scratch.size());
    if (n > fileBytes - start) n = fileBytes - start;
    if (std::fseek(file, long(start), SEEK_SET) != 0 || !ReadAll(file, scratch.data(), size_t(n))) return -1;
    return long(n);
}

bool SGIReader::ReadPlaneLine(int y, int z, unsigned char* dst, int stride) {
    if (encoded) {
        const long n = ReadPacked(y, z);
        return n >= 0 && Expand(scratch.data(), size_t(n), width, dst, stride);
    }
    const int64_t at = kHeaderBytes + (int64_t(y) + int64_t(z) * height) * width;
    if (std::fseek(file, long(at), SEEK_SET) != 0 || !ReadAll(file, scratch.data(), size_t(width)))
        return false;
    for (int x = 0; x < width; x++) dst[size_t(x) * stride] = scratch[size_t(x)];
    return true;
}

// As ReadPlaneLine, with two big-endian bytes a value; Expand picks the wider packet unit from
// dst's type.
bool SGIReader::ReadPlaneLine16(int y, int z, uint16_t* dst, int stride) {
    if (encoded) {
        const long n = ReadPacked(y, z);
        return n >= 0 && Expand(scratch.data(), size_t(n), width, dst, stride);
    }
    const int64_t at = kHeaderBytes + (int64_t(y) + int64_t(z) * height) * width * 2;
    if (std::fseek(file, long(at), SEEK_SET) != 0 || !ReadAll(file, scratch.data(), size_t(width) * 2))
        return false;
    for (int x = 0; x < width; x++) dst[size_t(x) * stride] = BE16(&scratch[size_t(x) * 2]);
    return true;
}

// Channel 0 is red but goes to the third byte of each pixel, since the 8-bit lines passed to
// SetPix hold blue first.
bool SGIReader::ReadLine(int y) {
    for (int z = 0; z < 3; z++)
        if (!ReadPlaneLine(y, z, line.data() + (2 - z), 3)) return false;
    return channels < 4 || ReadPlaneLine(y, 3, alpha.data(), 1);
}

bool SGIReader::ReadLine16(int y) {
    // Pixel is four 16-bit fields, red first, with no padding.
    uint16_t* fields = &line16[0].r;
    for (int z = 0; z < channels; z++)
        if (!ReadPlaneLine16(y, z, fields + z, 4)) return false;
    // The buffer takes 8-bit alpha, so only the high byte is kept: 0xABCD becomes 0xAB. With three
    // channels the a field keeps the 0 it was given when line16 was made.
    if (channels == 4)
        for (int x = 0; x < width; x++)
            alpha[size_t(x)] = static_cast<unsigned char>(line16[size_t(x)].a >> 8);
    return true;
}

ImgBuffer* SGIReader::GetBuffer(const char* path, ReaderControl& control) {
    OwnedFile owned(path, "rb");
    if (!owned) return ReadFailure("Could not open file");
    file = owned.get();
    if (!ReadAll(file, header, kHeaderBytes)) return ReadFailure("Could not read header");
    if (BE16(header) != kMagic) return ReadFailure("Not SGI RGB File");
    encoded = header[2] != 0;
    // A stored value size other than 2 is read as one byte a value.
    bytes = header[3] == 2 ? 2 : 1;
    const int dimension = BE16(header + 4);
    width = BE16(header + 6);
    height = BE16(header + 8);
    fileChannels = BE16(header + 10);
    if (dimension != 3 || (fileChannels != 3 && fileChannels != 4) || BE32(header + 104) != 0)
        return ReadFailure("Only RGB or RGBA files accepted");
    // An unwanted alpha plane is neither checked nor read, while fileChannels still gives the size
    // of the tables.
    channels = control.alphaWanted && fileChannels == 4 ? 4 : 3;

    // Everything the header sizes is checked against the file before any
    // pixel memory is taken: plain planes must all be there; every encoded
    // line must start inside the file and hold at least its densest packing
    // (one run per 127 values).
    fileBytes = FileSize(file);
    const int64_t planeBytes = int64_t(width) * height * bytes;
    if (width == 0 || height == 0) return ReadFailure("Could not read image data");
    if (encoded) {
        // Two tables of four-byte entries need eight bytes per line and channel: 1080 lines of 4
        // channels take 34560 bytes. Testing this first bounds the tables' memory by the file's
        // size.
        if (int64_t(height) * fileChannels * 8 > fileBytes - kHeaderBytes)
            return ReadFailure("Could not read image data");
        if (!ReadLongTab(starts) || !ReadLongTab(lengths)) return ReadFailure("Could not read image data");
        // For 1920 one-byte values, (1920 + 126) / 127 gives 16 runs of two bytes, so 32. The zero
        // packet isn't counted because Expand can do without it.
        const int64_t least = int64_t((width + 126) / 127) * 2 * bytes;
        for (size_t i = 0; i < size_t(height) * size_t(channels); i++)
            if (int64_t(starts[i]) + least > fileBytes || int64_t(lengths[i]) < least)
                return ReadFailure("Could not read image data");
    } else if (planeBytes * channels > fileBytes - kHeaderBytes) {
        return ReadFailure("Could not read image data");
    }
    try {
        // scratch holds either one packed line at its largest or one plain line, and the line
        // readers count on that size.
        scratch.resize(encoded ? MaxPackedLine(width, bytes) : size_t(width) * bytes);
        alpha.resize(size_t(width));
        if (bytes == 2)
            line16.assign(size_t(width), Pixel{0, 0, 0, 0});
        else
            line.resize(size_t(width) * 3);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // The last argument is the file's own depth. The rows below are passed in that depth too,
    // whatever depthCode asks for.
    ImgBuffer* b = MakeRequestedBuffer(width, height, control.depthCode, bytes == 2 ? kDepth16 : kDepth8);
    // An EmptyImgBuffer is treated like null: it is released and the caller gets null.
    if (!b || dynamic_cast<EmptyImgBuffer*>(b)) {
        if (b) b->OptRelease();
        return nullptr;
    }
    // 0 when alpha wasn't asked for, 1 when the file has it, -1 when it was asked for but the file
    // has none.
    b->SetAlphaMode(!control.alphaWanted ? 0 : fileChannels == 4 ? 1 : -1);
    for (int y = 0; y < height; y++) {
        const int row = height - 1 - y;
        if (!(bytes == 2 ? ReadLine16(y) : ReadLine(y))) {
            // The partly filled buffer is released here, so a damaged line yields no image at all.
            b->OptRelease();
            return ReadFailure("Could not read image data");
        }
        if (bytes == 2)
            b->SetPix(0, row, width, line16.data());
        else
            b->SetPix(0, row, width, line.data());
        if (channels == 4) b->SetAlpha(0, row, width, alpha.data());
    }
    return b;
}

// Accepts exactly one of images and second source; both or neither gives 0.
int SGIMovieOutput::CheckPersp(OutputMovieSpec* spec) {
    return (spec->includeImages != 0) != (spec->secondSource != 0) ? 1 : 0;
}

// Refuses only alpha without images.
int SGIMovieOutput::CheckImgPrep(OutputMovieSpec* spec) {
    return spec->includeAlpha && !spec->includeImages ? 0 : 1;
}

void SGIMovieOutput::Decode(const char* settings) {
    compressSgi = DecodeCompressChoice(settings, "sgi: %d", sgi_do_compress);
}

void SGIMovieOutput::Settings(HWND window, RString& settings) {
    // Decoding first makes the choice in the settings string the one handed to the dialog.
    Decode(settings);
    AskCompressChoice(window, settings, kSettingsTitle, "Write compressed SGI files? ", "sgi: ", compressSgi,
                      sgi_do_compress);
}

// Creates no file yet; it only copies what the later ImageOut calls need, so it must come before
// the raw-pixel one.
int SGIMovieOutput::Open(OutputMovieSpec* spec) {
    fileName = spec->fileName;
    width = spec->imageWidth;
    height = spec->imageHeight;
    pixelAspect = float(spec->pixelAspect);
    Decode(spec->compression);
    writeAlpha = spec->includeAlpha;
    return 1;
}

// Leaves fileName alone, so writing to an explicit path doesn't disturb the numbered sequence.
int SGIMovieOutput::ImageOut(const char* path, ImgBuffer* image) {
    if (!path || !image) return 0;
    SGIBucket bucket(image->Wid(), image->Hei(), compressSgi, writeAlpha);
    return bucket.ImageOut(path, image);
}

// Expects width * height four-byte pixels at the size given to Open.
int SGIMovieOutput::ImageOut(unsigned char* pixels) {
    ReplaceExtension(fileName, "sgi");
    SGIBucket bucket(width, height, compressSgi, writeAlpha);
    const int ok = bucket.SGIWrite32(fileName, pixels);
    // The name advances even when the write failed, so later frames keep their numbers: shot09.sgi
    // is followed by shot10.sgi.
    IncrementFileName(fileName);
    return ok;
}

SGIMovieOutput* NewSGIOutputer() { return new (std::nothrow) SGIMovieOutput; }

// compress is cut to the single byte the header stores, so the header and the branches below
// agree: 256 means plain in both.
SGIBucket::SGIBucket(int w, int h, int c, int a) : width(w), height(h), compress(c & 0xFF), alpha(a) {
    channels = alpha ? 4 : 3;
}

size_t SGIBucket::EncodeLine(const unsigned char* values, int n, unsigned char* out) {
    return Encode(values, n, out);
}

size_t SGIBucket::EncodeLine16(const uint16_t* values, int n, unsigned char* out) {
    return Encode(values, n, out);
}

// Opens the file, writes the header and sizes the buffers. A failure before the file is open
// leaves file null; after that, file stays set and the caller must call Abandon.
int SGIBucket::Begin(const char* path, int twoBytes) {
    // The header holds width and height in 16 bits, so larger sizes are refused before a file is
    // opened.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return WriteFailure("Could not write header");
    out.reset(new (std::nothrow) ReplacingFile(path));
    file = out ? out->get() : nullptr;
    if (!file) return WriteFailure("Could not open output file");
    bytes = twoBytes ? 2 : 1;
    unsigned char h[kHeaderBytes] = {};
    PutBE16(h, kMagic);
    h[2] = static_cast<unsigned char>(compress);
    h[3] = static_cast<unsigned char>(bytes);
    PutBE16(h + 4, 3);
    PutBE16(h + 6, uint32_t(width));
    PutBE16(h + 8, uint32_t(height));
    PutBE16(h + 10, uint32_t(channels));
    // The largest value a sample can have. Fields not set here stay 0, including the one at byte
    // 104 that the reader requires to be 0.
    PutBE32(h + 16, bytes == 2 ? 65535 : 255);
    if (!WriteAll(file, h, kHeaderBytes)) return WriteFailure("Could not write header");
    try {
        const size_t entries = size_t(height) * size_t(channels);
        if (compress) {
            starts.assign(entries, 0);
            lengths.assign(entries, 0);
            scratch.resize(MaxPackedLine(width, bytes));
        } else {
            // Rows arrive with their channels together but are stored plane by plane, so a plain
            // image is gathered whole in memory and written by Finish.
            block.resize(entries * size_t(width) * size_t(bytes));
        }
        plane.resize(size_t(width));
        plane16.resize(size_t(width));
        line.resize(size_t(width) * 3);
        line16.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The tables are rewritten once every line's place is known.
    if (compress && (!WriteLongTab(starts) || !WriteLongTab(lengths))) return 0;
    return 1;
}

bool SGIBucket::WriteLongTab(const std::vector<uint32_t>& tab) {
    std::vector<unsigned char> raw(tab.size() * 4);
    for (size_t i = 0; i < tab.size(); i++) PutBE32(&raw[i * 4], tab[i]);
    return WriteAll(file, raw.data(), raw.size());
}

// Packed lines land in the order they are written, with the channels of a row side by side, and
// the tables are what locate them. An offset beyond 32 bits fails the write because an entry
// couldn't hold it.
bool SGIBucket::WritePacked(size_t i, size_t n) {
    const long at = std::ftell(file);
    if (at < 0 || uint64_t(at) > 0xFFFFFFFFu) return false;
    starts[i] = uint32_t(at);
    lengths[i] = uint32_t(n);
    return WriteAll(file, scratch.data(), n);
}

bool SGIBucket::WritePlaneLine(int y, int z, const unsigned char* values) {
    // The same index as in ReadPacked; the two must stay alike for files to read back.
    const size_t i = size_t(y) + size_t(z) * size_t(height);
    if (!compress) {
        std::memcpy(&block[i * size_t(width)], values, size_t(width));
        return true;
    }
    return WritePacked(i, Encode(values, width, scratch.data()));
}

bool SGIBucket::WritePlaneLine16(int y, int z, const uint16_t* values) {
    const size_t i = size_t(y) + size_t(z) * size_t(height);
    if (!compress) {
        unsigned char* d = &block[i * size_t(width) * 2];
        for (int x = 0; x < width; x++) PutBE16(d + 2 * x, values[x]);
        return true;
    }
    return WritePacked(i, Encode(values, width, scratch.data()));
}

// pixels is already bottom row first, so y isn't flipped here. With three channels the fourth byte
// is dropped.
bool SGIBucket::WriteLine32(int y, const unsigned char* pixels) {
    const unsigned char* row = pixels + size_t(y) * size_t(width) * 4;
    for (int z = 0; z < channels; z++) {
        for (int x = 0; x < width; x++) plane[size_t(x)] = row[size_t(x) * 4 + z];
        if (!WritePlaneLine(y, z, plane.data())) return false;
    }
    return true;
}

// Completes the file after the last line. Encoded files go back to byte 512 to overwrite the
// placeholder tables; plain ones are still positioned there, as Begin wrote only the header.
// Commit runs only if everything before it succeeded, and Abandon must follow it because it
// destroys the ReplacingFile.
int SGIBucket::Finish(FILE* f) {
    bool ok = !std::ferror(f);
    if (ok && compress)
        ok = std::fseek(f, kHeaderBytes, SEEK_SET) == 0 && WriteLongTab(starts) && WriteLongTab(lengths);
    else if (ok)
        ok = WriteAll(f, block.data(), block.size());
    // A full disk often shows only when the buffer is flushed or closed.
    ok = ok && out->Commit();
    Abandon();
    return ok ? 1 : 0;
}

int SGIBucket::ImageOut(const char* path, ImgBuffer* image) {
    if (!path || !image) return 0;
    // Float images are written with 16 bits a value, like 16-bit ones.
    const int twoBytes = image->Is16Bit() || image->FloatKind() ? 1 : 0;
    bool ok = Begin(path, twoBytes) != 0;
    for (int y = 0; ok && y < height; y++) {
        const int row = height - 1 - y;
        if (twoBytes) {
            image->GetPix(0, row, width, line16.data());
            if (alpha) {
                image->GetAlpha(0, row, width, plane.data());
                // Multiplying by 257 repeats the byte, so 255 becomes 65535 and 0x80 becomes
                // 0x8080; the reader's shift by 8 gives the same byte back.
                for (int x = 0; x < width; x++) line16[size_t(x)].a = uint16_t(plane[size_t(x)] * 257);
            }
            for (int z = 0; ok && z < channels; z++) {
                const uint16_t* fields = &line16[0].r;
                for (int x = 0; x < width; x++) plane16[size_t(x)] = fields[size_t(x) * 4 + z];
                ok = WritePlaneLine16(y, z, plane16.data());
            }
        } else {
            image->GetPix(0, row, width, line.data());
            for (int z = 0; ok && z < 3; z++) {
                // Undoes the blue-first order of the 8-bit line: channel 0 takes byte 2, which is
                // red.
                for (int x = 0; x < width; x++) plane[size_t(x)] = line[size_t(x) * 3 + 2 - z];
                ok = WritePlaneLine(y, z, plane.data());
            }
            if (ok && alpha) {
                image->GetAlpha(0, row, width, plane.data());
                ok = WritePlaneLine(y, 3, plane.data());
            }
        }
    }
    // Begin never got a file open, so there is nothing to abandon.
    if (!file) return 0;
    if (!ok) {
        Abandon();
        return 0;
    }
    return Finish(file);
}

// pixels must hold width * height * 4 bytes, as no size is passed to check it against.
int SGIBucket::SGIWrite32(const char* path, unsigned char* pixels) {
    if (!path || !pixels) return 0;
    bool ok = Begin(path, 0) != 0;
    for (int y = 0; ok && y < height; y++) ok = WriteLine32(y, pixels);
    if (!file) return 0;
    if (!ok) {
        Abandon();
        return 0;
    }
    return Finish(file);
}
