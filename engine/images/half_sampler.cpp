/*
 * Turns rows of halves into rows of float planes, in parallel when there is a pool.
 * ZSampleHalfRowFunction picks a row function, the task carries it with the strides, and
 * RunZSampleTask hands out row ranges whose Run calls it once per row. Each row is then converted
 * by table or by instructions and has its padding cleared. Row functions only read the task's
 * fields and write their own image row, so they need no locking.
 */
#include "engine/images/half_sampler.h"

#include <cstddef>

namespace {

enum class Pick { RGB, R, G, B, Luma, Mono };

// Pixels converted per staging pass of the Fast forms: the floats live on the stack.
constexpr int kChunk = 64;

// The stride counts halves, not bytes, and the product is formed at pointer width, so a large or
// negative offset is not cut to int.
inline const half* SourceRow(const ZSampleTask* t, int r) {
    return static_cast<const half*>(t->src) + std::ptrdiff_t(r) * t->srcStride;
}

inline float* ImageRow(const ZSampleTask* t, int r) { return t->dst + std::ptrdiff_t(r) * t->rowStride; }

// Shared by the plain and fast forms so that both round alike.
inline float Luma(float red, float green, float blue) {
    return 0.2126f * red + 0.7152f * green + 0.0722f * blue;
}

// The padding of one image row in every plane the kernel fills.
template <Pick P>
void ZeroPadding(const ZSampleTask* t, float* row, int n) {
    // A single-channel pick clears only the plane it fills. With n 100, planeStride 128 and
    // rowStride 384, floats 100 to 127 of each filled plane become zero.
    int planes = P == Pick::RGB ? 3 : 1;
    // A planar image's plane rows follow each other inside one image row: the
    // padding of one ends where the next plane begins.
    int end = t->planeStride < t->rowStride ? t->planeStride : t->rowStride;
    for (int p = 0; p < planes; p++) {
        float* d = row + std::ptrdiff_t(p) * t->planeStride;
        for (int i = n; i < end; i++) d[i] = 0.0f;
    }
}

// The reference form: one table lookup per sample.
template <Pick P>
void PlainRow(ZSampleTask* t, int r) {
    const float* f = HalfToFloatTable();
    const half* s = SourceRow(t, r);
    float* d = ImageRow(t, r);
    // A negative count becomes 0, so ZeroPadding starts at the row's first float and not before
    // it.
    int n = t->count > 0 ? t->count : 0;
    if constexpr (P == Pick::Mono) {
        for (int i = 0; i < n; i++) d[i] = f[s[i].bits];
    } else if constexpr (P == Pick::RGB) {
        float* g = d + t->planeStride;
        float* b = g + t->planeStride;
        for (int i = 0; i < n; i++) {
            d[i] = f[s[3 * i].bits];
            g[i] = f[s[3 * i + 1].bits];
            b[i] = f[s[3 * i + 2].bits];
        }
    } else if constexpr (P == Pick::Luma) {
        for (int i = 0; i < n; i++) d[i] = Luma(f[s[3 * i].bits], f[s[3 * i + 1].bits], f[s[3 * i + 2].bits]);
    } else {
        constexpr int c = P == Pick::R ? 0 : P == Pick::G ? 1 : 2;
        for (int i = 0; i < n; i++) d[i] = f[s[3 * i + c].bits];
    }
    ZeroPadding<P>(t, d, n);
}

// Whole blocks go through the vector conversion; grey rows straight into the
// image, colour rows through a staging block that is then spread over the planes.
template <Pick P>
void FastRow(ZSampleTask* t, int r) {
    const half* s = SourceRow(t, r);
    float* d = ImageRow(t, r);
    int n = t->count > 0 ? t->count : 0;
    if constexpr (P == Pick::Mono) {
        FastConvertHalfToFloat(s, d, n);
    } else {
        alignas(32) float f[3 * kChunk];
        float* g = d + t->planeStride;
        float* b = g + t->planeStride;
        for (int done = 0; done < n; done += kChunk) {
            // The last block may be short: 150 pixels go as 64, 64 and 22, which keeps 3 * m
            // within the staging array.
            int m = n - done < kChunk ? n - done : kChunk;
            FastConvertHalfToFloat(s + 3 * done, f, 3 * m);
            float* o = d + done;
            if constexpr (P == Pick::RGB) {
                for (int i = 0; i < m; i++) {
                    o[i] = f[3 * i];
                    // g and b still point at their plane's start, so they need done added; o has
                    // already been advanced.
                    g[done + i] = f[3 * i + 1];
                    b[done + i] = f[3 * i + 2];
                }
            } else if constexpr (P == Pick::Luma) {
                for (int i = 0; i < m; i++) o[i] = Luma(f[3 * i], f[3 * i + 1], f[3 * i + 2]);
            } else {
                constexpr int c = P == Pick::R ? 0 : P == Pick::G ? 1 : 2;
                for (int i = 0; i < m; i++) o[i] = f[3 * i + c];
            }
        }
    }
    ZeroPadding<P>(t, d, n);
}

template <Pick P>
void Row(ZSampleTask* t, int r) {
    // The check is made on every row here; the Fast entry points below skip it, so their caller
    // must have made it.
    if (HasHalfInstructions()) return FastRow<P>(t, r);
    PlainRow<P>(t, r);
}

}  // namespace

void ZSampleTask::Run(int first, int n, int) {
    for (int r = first; r < first + n; r++) rowFunction(this, r);
}

void RunZSampleTask(ZSampleTask& task, int rows) {
    // A null from ZSampleHalfRowFunction ends here, leaving the image untouched.
    if (rows <= 0 || !task.rowFunction) return;
    if (!task_server) {
        task.Run(0, rows, 0);
        return;
    }
    int threads = task_server->Threads() > 0 ? task_server->Threads() : 1;
    // With 8 threads, 1000 rows go in chunks of 31; 20 rows would divide to 0, so they go one at a
    // time.
    int chunk = rows < 4 * threads ? 1 : rows / (4 * threads);
    task_server->Run(&task, 0, rows, chunk);
}

void ZSampleRGBHalf(ZSampleTask* t, int r) { Row<Pick::RGB>(t, r); }
void FastZSampleRGBHalf(ZSampleTask* t, int r) { FastRow<Pick::RGB>(t, r); }
void ZSampleRHalf(ZSampleTask* t, int r) { Row<Pick::R>(t, r); }
void FastZSampleRHalf(ZSampleTask* t, int r) { FastRow<Pick::R>(t, r); }
void ZSampleGHalf(ZSampleTask* t, int r) { Row<Pick::G>(t, r); }
void FastZSampleGHalf(ZSampleTask* t, int r) { FastRow<Pick::G>(t, r); }
void ZSampleBHalf(ZSampleTask* t, int r) { Row<Pick::B>(t, r); }
void FastZSampleBHalf(ZSampleTask* t, int r) { FastRow<Pick::B>(t, r); }
void ZSampleLumaHalf(ZSampleTask* t, int r) { Row<Pick::Luma>(t, r); }
void FastZSampleLumaHalf(ZSampleTask* t, int r) { FastRow<Pick::Luma>(t, r); }
void ZSampleMonoHalf(ZSampleTask* t, int r) { Row<Pick::Mono>(t, r); }
void FastZSampleMonoHalf(ZSampleTask* t, int r) { FastRow<Pick::Mono>(t, r); }

const ZSampleRowFunction zSampleRGBHalfTable[5] = {ZSampleRGBHalf, ZSampleRHalf, ZSampleGHalf, ZSampleBHalf,
                                                   ZSampleLumaHalf};

ZSampleRowFunction ZSampleHalfRowFunction(int channels, int choice) {
    // Tested before the channel count, so a grey buffer also gets null for a choice outside 0 to
    // 4, and the table index stays in range.
    if (choice < 0 || choice > 4) return nullptr;
    if (channels == 1) return ZSampleMonoHalf;
    if (channels == 3) return zSampleRGBHalfTable[choice];
    return nullptr;
}
