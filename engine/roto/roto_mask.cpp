/*
 * Works out, pixel by pixel, which object owns a frame, and delivers the answer as a matte written
 * into an image or as a tinted copy of a bitmap. Both tasks do their scene reading in the
 * constructor: RotoLayers gathers and flattens the shot's active outlines, AlphaSampling maps
 * target pixels to the shot's alpha, and a table says which alpha values match the object.
 * RunRotoRows then shares the rows out; each worker writes its own rows and uses the scratch
 * buffers of its own slot. The caller must test collected or output before running the rows, since
 * a failed set-up has no usable outlines.
 */
#include "engine/roto/roto_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/color_prefs.h"
#include "engine/roto/roto_access.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kOutlineTolerance = 0.001;
constexpr int kColorOverlayA = 292, kColorOverlayB = 293;

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// Asks the question once for each possible alpha byte, so the row loops only index a table and
// make no call into the scene. Byte 51, for example, is tested as 0.2.
void FillMatch(CvxI& app, Pint object, bool* match) {
    for (int b = 0; b < 256; b++) match[b] = app.DoesAlphaMatch(object, b / 255.0) != 0;
}

// Scales the three 8-bit channels separately, so no carry crosses into a neighbour: a channel of
// 200 at opacity 128 becomes 200 * 128 >> 8 = 100.
int Scale(int colour, int opacity) {
    if (opacity == 256) return colour;
    int out = 0;
    for (int shift = 0; shift < 24; shift += 8) out |= ((((colour >> shift) & 255) * opacity) >> 8) << shift;
    return out;
}

}  // namespace

// The number of scratch buffer sets a task must allocate. It is at least 1 because the serial path
// in RunRotoRows uses slot 0 even without a task server.
int RotoSlots() { return task_server ? std::max(task_server->Threads(), 1) : 1; }

void RunRotoRows(ParallelTask* task, int rows) {
    if (rows <= 0) return;
    // One worker would run every chunk while this thread waits: run them
    // here, with the same slot and the same rows, and save the hand-over.
    if (task_server && task_server->Threads() > 1 && !task_server->Busy())
        task_server->Run(task, 0, rows, 16);
    else
        task->Run(0, rows, 0);
}

// ---- RotoLayers ----

RotoLayers::RotoLayers() = default;
RotoLayers::~RotoLayers() = default;

// With owners set, each outline carries its object's number; otherwise it carries 255 for the
// target and 0 for any other object. A negative shot gathers nothing and still succeeds, which
// leaves each pixel undecided.
int RotoLayers::Collect(CvxI& app, ShInt shot, int frame, int width, double aspect, Pint target,
                        bool owners) {
    for (int i = 0, n = shot >= 0 ? app.NSpline(shot) : 0; i < n; i++) {
        const Spline s = app.SplRef(shot, i);
        if (app.GetSplineIgnored(s) || !app.GetSplineEnable(s, frame)) continue;
        const Pint o = app.GetSplineObj(s);
        outlines.push_back(std::make_unique<Spliney>(&app, s, frame, kOutlineTolerance, false));
        // Kept parallel to outlines: entry k of both belongs to the same spline, in the shot's
        // list order. Other objects' splines are kept too, since a later one takes pixels away
        // from the target.
        values_.push_back(owners ? o : (o == target ? 255 : 0));
    }
    // The flattenings read nothing of the scene: one outline a worker.
    struct Flatten : ParallelTask {
        std::vector<std::unique_ptr<Spliney>>* outlines;
        void Run(int first, int count, int) override {
            for (int k = first; k < first + count; k++) (*outlines)[size_t(k)]->Build();
        }
    } flatten;
    flatten.outlines = &outlines;
    const int n = int(outlines.size());
    if (n > 1 && task_server && task_server->Threads() > 1 && !task_server->Busy())
        task_server->Run(&flatten, 0, n, 1);
    else
        flatten.Run(0, n, 0);
    // A failed outline reads as one without points: the matte would lose it.
    for (const auto& outline : outlines)
        if (outline->Failed()) {
            outlines.clear();
            values_.clear();
            return 0;
        }
    columnX.resize(size_t(std::max(width, 0)));
    // Pixel centres mapped to -1 .. 1 and stretched by the aspect: width 4 at aspect 1 gives
    // -0.75, -0.25, 0.25, 0.75.
    for (int i = 0; i < width; i++) columnX[size_t(i)] = ((i + 0.5) * 2 / width - 1) * aspect;
    ascending = true;
    // A negative or NaN aspect breaks the order. The row and span routines are then bypassed, and
    // Decide tests each pixel by itself.
    for (int i = 1; i < width && ascending; i++) ascending = columnX[size_t(i)] >= columnX[size_t(i - 1)];
    // Two entries per outline. They stay zero when the columns do not ascend, so Paint, which
    // hands them to InsideSpans, is to be used only when Ascending() holds.
    boxColumns.assign(2 * outlines.size(), 0);
    if (ascending)
        for (size_t k = 0; k < outlines.size(); k++)
            outlines[k]->BoxColumns(columnX.data(), width, boxColumns[2 * k], boxColumns[2 * k + 1]);
    return 1;
}

// Leaves in values the value of the last outline containing each pixel, or kRotoUndecided, and
// returns how many pixels remain undecided so that the caller can skip reading the alpha row when
// there are none.
int RotoLayers::Decide(double y, int* values, unsigned char* inside, int* work) const {
    const int w = Width();
    std::fill(values, values + w, kRotoUndecided);
    // Painted from the first to the last, so that the last containing
    // outline is the one left.
    for (size_t k = 0; k < outlines.size(); k++) {
        const Spliney& outline = *outlines[k];
        int from = 0, to = w;
        if (ascending) {
            outline.InsideRow(y, columnX.data(), w, inside, work, &from, &to);
            // Outside the box's columns an outline that is not inverted holds nothing.
            if (outline.Inverted()) from = 0, to = w;
        } else {
            for (int i = 0; i < w; i++)
                inside[i] = static_cast<unsigned char>(outline.Inside(PoinT(columnX[size_t(i)], y)));
        }
        const int v = values_[k];
        int* __restrict dst = values;
        const unsigned char* __restrict in = inside;
        // Storing on each pass, changed or not, keeps the loop free of branches, which together
        // with the restrict pointers lets it be vectorised.
        for (int i = from; i < to; i++) dst[i] = in[i] ? v : dst[i];
    }
    int undecided = 0;
    for (int i = 0; i < w; i++) undecided += values[i] == kRotoUndecided;
    return undecided;
}

// The span counterpart of Decide, writing bytes directly. It needs layers collected without
// owners, because the values are narrowed to a byte and an object number would be cut. Returns
// true when pixels may still be undecided.
bool RotoLayers::Paint(double y, unsigned char* out, unsigned char* decided, int* spans, int* work) const {
    const int w = Width();
    std::memset(out, 0, size_t(w));
    if (decided) std::memset(decided, 0, size_t(w));
    bool any = false;
    // Painted from the first to the last, so that the last containing
    // outline is the one left.
    for (size_t k = 0; k < outlines.size(); k++) {
        const int n = outlines[k]->InsideSpans(y, columnX.data(), w, spans, work, &boxColumns[2 * k]);
        const unsigned char v = static_cast<unsigned char>(values_[k]);
        for (int j = 0; j < n; j++) {
            // The end is exclusive: a span of 2 and 5 paints pixels 2, 3 and 4.
            const int from = spans[2 * j], to = spans[2 * j + 1];
            std::memset(out + from, v, size_t(to - from));
            if (decided) std::memset(decided + from, 1, size_t(to - from));
            // One span over the whole row decides every pixel.
            any |= from == 0 && to == w;
        }
    }
    // Without per-pixel flags only a span across the full row proves that nothing is left, so the
    // answer can be true for a row that several spans cover together.
    if (!decided || any) return !any && w > 0;
    for (int i = 0; i < w; i++)
        if (!decided[i]) return true;
    return false;
}

// ---- AlphaSampling ----

void AlphaSampling::Set(ImgBuffer* img, int toWidth, int toHeight) {
    // Cleared first, so each early return reads as having no alpha. The task that borrowed the
    // image then releases it at once; an accepted image is released by the task's destructor.
    image = nullptr;
    if (!img || img->Wid() <= 0 || img->Hei() <= 0 || toWidth <= 0 || toHeight <= 0) return;
    image = img;
    width = img->Wid();
    height = img->Hei();
    targetHeight = toHeight;
    // Nearest source column by pixel centre: from 4 columns to 8, target 3 reads int(3.5 * 4 / 8)
    // = 1. The min keeps rounding from stepping past the last column.
    column.resize(size_t(toWidth));
    for (int i = 0; i < toWidth; i++)
        column[size_t(i)] = std::min(width - 1, int((i + 0.5) * width / toWidth));
}

int AlphaSampling::Row(int r) const { return std::min(height - 1, int((r + 0.5) * height / targetHeight)); }

void AlphaSampling::ReadRow(int r, unsigned char* dst) const {
    // Pixels that GetAlpha does not fill read as alpha 0 instead of the previous row's values.
    std::memset(dst, 0, size_t(width));
    image->GetAlpha(0, Row(r), width, dst);
}

// ---- SetRotoAlphaTask ----

SetRotoAlphaTask::SetRotoAlphaTask(CvxI* a, ImgBuffer* img, Pint o, int f, int g)
    : app(a), image(img), object(o), frame(f), grey(g) {
    shot = app->GetObjShot(object);
    width = image->Wid();
    height = image->Hei();
    aspect = shot >= 0 ? app->GetShotAspect(shot) : 1.0;
    if (shot >= 0 && app->AlphaSensitive(shot)) {
        ImgBuffer* a8 = app->BorrowImage(shot, frame, 0);
        alpha.Set(a8, width, height);
        if (!alpha.image && a8) a8->OptRelease();
    }
    FillMatch(*app, object, match);
    const size_t w = size_t(std::max(width, 0));
    // One set of buffers per slot, sized here so that Run allocates nothing and two workers do not
    // share scratch memory.
    rows.resize(size_t(RotoSlots()));
    for (Rows& r : rows) {
        r.out.resize(w);
        if (grey) r.rgb.resize(3 * w);
        r.alphaRow.resize(size_t(alpha.width));
        r.inside.resize(w);
        r.values.resize(w);
        r.work.resize(w + 1);
        // Room for w + 1 pairs of span start and end.
        r.spans.resize(2 * (w + 1));
    }
    // Before the image is touched: a matte that cannot be made leaves it as it was.
    collected = layers.Collect(*app, shot, frame, width, aspect, object, false);
    if (!collected) return;
    // The target's storage is settled here on one thread, before several workers start writing
    // rows into it.
    if (grey) {
        image->EnsureOwned();
    } else if (image->HasAlpha() == 1 && image->GetAlphaData()) {
        // A fresh plane would lose the alpha that may be read back below
        // (the target can be the shot's own frame).
        image->EnsureAlphaOwned();
    } else {
        image->SetAlphaMode(1);
    }
}

SetRotoAlphaTask::~SetRotoAlphaTask() {
    if (alpha.image) alpha.image->OptRelease();
}

void SetRotoAlphaTask::Run(int first, int count, int slot) {
    Rows& buf = rows[size_t(slot)];
    // Locals, so that the byte stores need not reload them.
    const int w = width;
    const int* __restrict values = buf.values.data();
    const bool spans = !perPixel && layers.Ascending();
    // With no alpha image read back, spans go straight into the target's
    // alpha plane where its kind allows, saving the row's copy.
    const bool direct = spans && !grey && !alpha.image;
    for (int r = first; r < first + count; r++) {
        const double y = (r + 0.5) * 2 / height - 1;
        unsigned char* planeRow = direct ? image->AlphaRowForWriting(r) : nullptr;
        unsigned char* __restrict out = planeRow ? planeRow : buf.out.data();
        if (spans) {
            // The inside buffer is free on this path and serves as the decided flags. They are
            // wanted only when there is an alpha image to consult for the gaps.
            unsigned char* decided = alpha.image ? buf.inside.data() : nullptr;
            if (layers.Paint(y, out, decided, buf.spans.data(), buf.work.data()) && decided) {
                const unsigned char* a = buf.alphaRow.data();
                const int* column = alpha.column.data();
                alpha.ReadRow(r, buf.alphaRow.data());
                for (int i = 0; i < w; i++)
                    if (!decided[i]) out[i] = match[a[column[i]]] ? 255 : 0;
            }
        } else {
            const int undecided = layers.Decide(y, buf.values.data(), buf.inside.data(), buf.work.data());
            // Without an alpha image, undecided pixels become 0, that is, outside the object.
            if (alpha.image && undecided > 0) {
                const unsigned char* a = buf.alphaRow.data();
                const int* column = alpha.column.data();
                alpha.ReadRow(r, buf.alphaRow.data());
                for (int i = 0; i < w; i++) {
                    const int v = values[i];
                    out[i] = v != kRotoUndecided   ? static_cast<unsigned char>(v)
                             : match[a[column[i]]] ? 255
                                                   : 0;
                }
            } else {
                for (int i = 0; i < w; i++)
                    out[i] = static_cast<unsigned char>(values[i] == kRotoUndecided ? 0 : values[i]);
            }
        }
        if (grey) {
            unsigned char* __restrict rgb = buf.rgb.data();
            for (int i = 0; i < w; i++) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = out[i];
            image->SetPix(0, r, w, rgb);
        } else if (!planeRow) {
            // A row painted straight into the alpha plane is already in place; only a row built in
            // the scratch buffer has to be copied.
            image->SetAlpha(0, r, w, out);
        }
    }
}

int RotoAccess::SetRotoAlpha(Pint obj, int frame, ImgBuffer* image, int grey) {
    if (!image || image->Wid() <= 0 || image->Hei() <= 0) {
        Log("Roto alpha: no image to write the matte into");
        return 0;
    }
    SetRotoAlphaTask task(&App(), image, obj, frame, grey);
    // Running the rows now would write a matte without outlines over the image, so the failure has
    // to stop here.
    if (!task.collected) {
        Log("Roto alpha: out of memory for a spline's outline; the matte was not written");
        return 0;
    }
    RunRotoRows(&task, task.height);
    return 1;
}

// ---- RotoOverlayTask ----

RotoOverlayTask::RotoOverlayTask(CvxI* a, const BITMAPINFOHEADER* header, const unsigned char* pixels, Pint o,
                                 int f, int opacity)
    : app(a), source(pixels), frame(f), object(o) {
    shot = app->GetObjShot(object);
    // Output stays null on each refusal, and OverlayRotoMask tests that alone. A negative height,
    // which marks a top-down bitmap, is refused because Run addresses rows from the bottom.
    if (!header || !pixels || header->biWidth <= 0 || header->biHeight <= 0) return;
    // Only 24- and 32-bit pixels are laid out as this task reads them.
    if (header->biBitCount >= 30)
        bytesPerPixel = 4;
    else if (header->biBitCount == 24)
        bytesPerPixel = 3;
    else
        return;
    width = header->biWidth;
    height = header->biHeight;
    // Bitmap rows are padded to 4 bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
    stride = bytesPerPixel == 4 ? int64_t(width) * 4 : (int64_t(width) * 3 + 3) / 4 * 4;
    output = static_cast<unsigned char*>(std::malloc(size_t(stride) * size_t(height)));
    if (!output) return;
    aspect = shot >= 0 ? app->GetShotAspect(shot) : 1.0;
    if (shot >= 0 && app->AlphaSensitive(shot)) {
        ImgBuffer* a8 = app->BorrowImage(shot, frame, 0);
        alpha.Set(a8, width, height);
        if (!alpha.image && a8) a8->OptRelease();
    }
    FillMatch(*app, object, match);
    opacity = std::min(std::max(opacity, 0), 256);
    colourA = Scale(ColorPref(kColorOverlayA), opacity);
    colourB = Scale(ColorPref(kColorOverlayB), opacity);
    // Complements the scaled colours. At opacity 0 the weight of 256 returns each byte unchanged;
    // at 256 the source drops out.
    weight = 256 - opacity;
    // A power of two, so one bit test picks the square: 16 pixels wide at width 1920, 32 at 3840.
    checkerMask = width > 8191 ? 64 : width >= 3840 ? 32 : 16;
    // The expression is the width-to-height ratio of one pixel. Aspect 2 on 1000 by 1000 gives 2,
    // and the squares then span twice as many rows so that they look less flattened.
    rowShift = aspect / width * height >= 1.7 ? 1 : 0;
    const size_t w = size_t(width);
    rows.resize(size_t(RotoSlots()));
    for (Rows& r : rows) {
        r.alphaRow.resize(size_t(alpha.width));
        r.inside.resize(w);
        r.values.resize(w);
        r.work.resize(w + 1);
    }
    // Owners are needed here because Run compares object numbers. On failure the pointer is
    // cleared after the free, or the destructor would free it again.
    if (!layers.Collect(*app, shot, frame, width, aspect, object, true)) {
        std::free(output);
        output = nullptr;
    }
}

RotoOverlayTask::~RotoOverlayTask() {
    if (alpha.image) alpha.image->OptRelease();
    std::free(output);
}

void RotoOverlayTask::Run(int first, int count, int slot) {
    Rows& buf = rows[size_t(slot)];
    for (int r = first; r < first + count; r++) {
        // Rows count from the top of the picture while the bitmap is stored bottom-up: with height
        // 4, row 0 lies 3 strides in.
        const int64_t at = int64_t(height - 1 - r) * stride;
        unsigned char* out = output + at;
        std::memcpy(out, source + at, size_t(stride));
        const double y = (r + 0.5) * 2 / height - 1;
        const int undecided = layers.Decide(y, buf.values.data(), buf.inside.data(), buf.work.data());
        const bool fromAlpha = alpha.image && undecided > 0;
        if (fromAlpha) alpha.ReadRow(r, buf.alphaRow.data());
        const int checkerRow = r >> rowShift;
        for (int i = 0; i < width; i++) {
            int owner;
            if (buf.values[size_t(i)] != kRotoUndecided) {
                owner = buf.values[size_t(i)];
            } else {
                if (fromAlpha && match[buf.alphaRow[size_t(alpha.column[size_t(i)])]]) continue;
                // Pixels that neither an outline nor the alpha assigns count as object -2, so an
                // overlay made for -2 leaves them untinted.
                owner = -2;
            }
            if (owner == object) continue;
            // The exclusive or alternates the colours both ways: with mask 16, column 16 takes
            // colourB in checker row 0 and colourA in checker row 16.
            const int c = ((i ^ checkerRow) & checkerMask) ? colourB : colourA;
            unsigned char* p = out + int64_t(i) * bytesPerPixel;
            // The colour keeps red in its low byte while the bitmap stores blue first, hence the
            // reversed shifts. The two weights add up to 256, so the sum cannot exceed 255.
            p[0] = static_cast<unsigned char>(((p[0] * weight) >> 8) + ((c >> 16) & 255));
            p[1] = static_cast<unsigned char>(((p[1] * weight) >> 8) + ((c >> 8) & 255));
            p[2] = static_cast<unsigned char>(((p[2] * weight) >> 8) + (c & 255));
        }
    }
}

unsigned char* RotoAccess::OverlayRotoMask(Pint obj, int frame, int opacity, const BITMAPINFOHEADER* header,
                                           const unsigned char* pixels) {
    RotoOverlayTask task(&App(), header, pixels, obj, frame, opacity);
    if (!task.output) {
        Log("Roto overlay: the bitmap is not a 24- or 32-bit bitmap of positive size, or no memory for its "
            "copy or a spline's outline");
        return nullptr;
    }
    RunRotoRows(&task, task.height);
    unsigned char* out = task.output;
    // Hands the buffer to the caller; left set, it would be freed by the task's destructor on
    // return.
    task.output = nullptr;
    return out;
}
