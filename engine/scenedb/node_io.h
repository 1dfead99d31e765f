#pragma once
// Byte-level helpers of the node-table file: the widening of records written
// by older versions, the per-type word swapping of opposite-byte-order files,
// and the read/write primitives with their error texts.

#include <cstdint>

#include "engine/scenedb/node.h"

namespace nodeio {

// Large blocks go through the gz functions in chunks of at most this many bytes.
constexpr int64_t kChunk = 16 * 1024 * 1024;
// Deepest table nesting a file may hold; real scenes use fewer than ten levels.
constexpr int kMaxDepth = 100;
// Largest list element a file may declare.
constexpr int32_t kMaxElementLength = 16 * 1024 * 1024;

// Length a stored value of type t and length len takes after widening.
int WidenedLength(int t, int len);
// Widens len bytes at src into newLen bytes at dst (newLen from WidenedLength).
void Widen(int t, const char* src, int len, char* dst, int newLen);
// Swaps the words of one value of type t in place; words that do not lie
// wholly inside size bytes are left alone.
void SwapValue(int t, char* bytes, int size);

int32_t Swap32(int32_t v);

// Bytes one value of type t needs to hold what its readers take from it; 1
// for the types of any length (a list element of no bytes holds nothing).
int ValueNeeds(int t);

// ---- Reading ----
// Starts a load: clears the error text and the byte position.
void BeginLoad();
// The most uncompressed bytes the file being loaded can hold (deflate makes
// at most about 1032 bytes of one); a count or size past it is refused
// before anything is allocated or walked. Negative: no bound.
void SetLoadBudget(int64_t bytes);
// Whether n more bytes fit in what the file can hold.
bool WithinBudget(int64_t n);
// Records the first failure of a load in load_error_message; returns 0.
int LoadFail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Records why the last read came up short: corrupt data (the stream's check
// values or deflate data are bad) or the end of the data. Returns 0.
int ReadFailure(gzFile f);
// The reason in a gzip error text, without the path zlib puts in front.
const char* GzipReason(const char* text);
// Whether a read of this load met corrupt data.
bool StreamDamaged();
// Reads an int32 of the record structure; 0 (and a failure) when short.
int ReadI32(gzFile f, bool swapped, int32_t* out);
// Reads n bytes into dst in chunks; 0 when short.
int ReadBytes(gzFile f, char* dst, int64_t n);
// Reads n bytes into a new block grown as the data arrives, so that a count
// beyond the file's data never allocates more than about twice what is there.
// Null (and a failure) when short or out of memory; free() the result.
char* ReadGrowing(gzFile f, int64_t n);
// Nesting guard: Enter fails past kMaxDepth; Leave pairs with a successful Enter.
int EnterTable();
void LeaveTable();

// ---- Writing ----
void BeginSave();
int WriteI32(gzFile f, int32_t v);
// Writes n bytes (zeros when src is null) in chunks; 0 on a failed write with
// save_error_message set.
int WriteBytes(gzFile f, const char* src, int64_t n);
int SaveFail(const char* text);

}  // namespace nodeio
