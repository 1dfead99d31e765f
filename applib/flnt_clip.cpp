/*
 * Supplies footage frames as images, from memory, from numbered binary PGM or PPM files, or by
 * passing on another clip's frames, and keeps clips by id. A clip that reads its own frames takes
 * its size and pixel format from the first one when it is built. A frame request turns the
 * context's time into an index, and sets the status to 0 only once a frame is ready to hand over.
 * A frame outside the clip gives null with status 1, while one that exists but can't be read
 * raises an exception, so callers must handle both.
 */
#include "applib/flnt_clip.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "applib/flnt_exception.h"

KQ_ClipInfo::KQ_ClipInfo()
    : Prm::ParameterSet(QStringLiteral("clip info")), path_(this, QStringLiteral("path")) {}

// Mapping 0 passes the view through even if this clip lacks it. With another mapping, an invalid
// view or an id of views_ or more falls back to the default view.
Prm::View KQ_ClipInfo::remapViewIfRequired(const Prm::View& view, int mapping) const {
    if (mapping == 0) return view;
    return view.isValid() && view.id() < views_ ? view : Prm::View::defaultViewId();
}

FLNT_Clip::FLNT_Clip(KQ::ClipID id, const QString& name) : id_(id), name_(name) {}

namespace {

// Gives the whole frame a time falls in, 3.9 being frame 3, or -1 when there is none. Negative
// times are refused before truncation, as -0.5 would otherwise become frame 0. The upper limit
// keeps the cast within int.
int frameOf(const Prm::Context& context) {
    const double t = context.time.toDouble();
    if (!context.time.isValid() || !std::isfinite(t) || t < 0 || t > 2147483647.0) return -1;
    return static_cast<int>(std::trunc(t));
}

}  // namespace

FLNT_MemoryClip::FLNT_MemoryClip(KQ::ClipID id, const QString& name,
                                 const std::vector<Nubo::detail::CrnImage_Ptr>& frames)
    : FLNT_Clip(id, name), frames_(frames) {
    // With no frames, or a null first one, the size and pixel format are left as they were. Later
    // frames aren't compared with the first.
    if (!frames_.empty() && frames_.front()) {
        const Crn_Image& first = *frames_.front();
        FLNT_BaseClipInfo base;
        base.width = first.width;
        base.height = first.height;
        setBaseInfo(base);
        clipInfo().setPixelFormat(first.format, first.type);
    }
}

std::uint32_t FLNT_MemoryClip::frameCount(const Prm::View&) const {
    return static_cast<std::uint32_t>(frames_.size());
}

Nubo::detail::CrnImage_Ptr FLNT_MemoryClip::getImage(const Prm::Context& context, int& status, int) const {
    const int f = frameOf(context);
    // Set before any exit, so it also stands when an exception leaves the method.
    status = 1;
    if (f < 0 || f >= static_cast<int>(frames_.size()) || !frames_[static_cast<std::size_t>(f)])
        return nullptr;
    if (std::find(failing_.begin(), failing_.end(), f) != failing_.end())
        Foliant::throwException<FLNT_Exception>(
            "FLNT_MemoryClip", __LINE__, QStringLiteral("Frame unavailable"),
            QStringLiteral("Frame %1 of %2 is damaged").arg(f).arg(name()));
    // Frames listed here fail as an exhausted allocation would, which lets a caller meet
    // std::bad_alloc apart from the FLNT_Exception of a damaged frame.
    if (std::find(exhausted_.begin(), exhausted_.end(), f) != exhausted_.end()) throw std::bad_alloc();
    status = 0;
    // The caller gets a copy, so drawing into it doesn't alter the stored frame.
    return Nubo::detail::copyImage(*frames_[static_cast<std::size_t>(f)]);
}

// ---- Netpbm files ----

namespace {

// Skips white space and comments; false at the end of the bytes.
bool skipSpace(const QByteArray& b, qsizetype& i) {
    // A comment is skipped up to its newline, which the next pass then takes as white space. On
    // success i stands on the first byte of the next token.
    while (i < b.size()) {
        const char c = b[i];
        if (c == '#') {
            while (i < b.size() && b[i] != '\n') ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else {
            return true;
        }
    }
    return false;
}

// Reads at most nine digits, so the value stays within a 32-bit long. A tenth digit fails the read
// instead of being cut off: 1234567890 is refused, not read as 123456789. Leading zeros count
// towards the nine.
bool readNumber(const QByteArray& b, qsizetype& i, long& out) {
    if (!skipSpace(b, i)) return false;
    long v = 0;
    qsizetype start = i;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && i - start < 9) v = v * 10 + (b[i++] - '0');
    if (i == start || (i < b.size() && b[i] >= '0' && b[i] <= '9')) return false;
    out = v;
    return true;
}

}  // namespace

// Returns null on failure and writes the reason to error if one was passed; on success error is
// left untouched.
Nubo::detail::CrnImage_Ptr readNetpbm(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return Nubo::detail::CrnImage_Ptr();
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("Cannot open ") + path);
    const QByteArray b = f.readAll();
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6'))
        return fail(QStringLiteral("Not a binary PGM or PPM file: ") + path);
    const int format = b[1] == '6' ? CRN_RGB : CRN_GREY;
    qsizetype i = 2;
    long w = 0, h = 0, maxval = 0;
    if (!readNumber(b, i, w) || !readNumber(b, i, h) || !readNumber(b, i, maxval))
        return fail(QStringLiteral("Bad header in ") + path);
    // These limits also bound the sizes computed below: 65536 * 65536 pixels of 6 bytes are about
    // 25.8 billion bytes, which a 64-bit std::size_t holds.
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536 || maxval <= 0 || maxval > 65535)
        return fail(QStringLiteral("Bad size or maximum in ") + path);
    if (i >= b.size()) return fail(QStringLiteral("No pixels in ") + path);
    // Exactly one byte is passed over. Calling skipSpace here would swallow leading pixel bytes
    // that happen to equal a space, a newline or '#'.
    ++i;  // the single white-space byte after the maximum
    const int type = maxval < 256 ? CRN_UINT8 : CRN_UINT16;
    const std::size_t sampleBytes = type == CRN_UINT8 ? 1 : 2;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * crn_image_channels(format) * sampleBytes;
    const std::size_t need = rowBytes * static_cast<std::size_t>(h);
    // Checked before the image is allocated, so a short file with a large size in its header costs
    // no memory for pixels. Bytes beyond the needed ones are ignored.
    if (static_cast<std::size_t>(b.size() - i) < need)
        return fail(QStringLiteral("Short pixel data in ") + path);
    auto image = Nubo::detail::makeImage(format, type, static_cast<int>(w), static_cast<int>(h));
    if (!image) return fail(QStringLiteral("Out of memory for ") + path);
    const auto* src = reinterpret_cast<const unsigned char*>(b.constData() + i);
    // With a maximum of 15 the factor is 255 / 15 = 17, so a sample of 7 becomes 119.
    const double scale = (type == CRN_UINT8 ? 255.0 : 65535.0) / static_cast<double>(maxval);
    for (long r = 0; r < h; ++r) {
        // File rows are packed while image rows are padded to 4 bytes: a grey row of 5 pixels
        // takes 5 bytes in the file and 8 in the image. Hence each side has its own row address.
        unsigned char* row = crn_image_row(image.get(), static_cast<int>(r));
        const unsigned char* s = src + static_cast<std::size_t>(r) * rowBytes;
        const std::size_t n = rowBytes / sampleBytes;
        for (std::size_t k = 0; k < n; ++k) {
            // Samples are big-endian; scale a maximum other than 255 or 65535 to the full range.
            double v = sampleBytes == 1 ? s[k] : (s[2 * k] << 8 | s[2 * k + 1]);
            // A sample above the stated maximum is cut to it first, as the cast below would
            // otherwise wrap. With a maximum of 100, a sample of 200 becomes 100 * 2.55 = 255.
            v = std::min(v, static_cast<double>(maxval)) * scale;
            if (type == CRN_UINT8) {
                row[k] = static_cast<unsigned char>(std::lround(v));
            } else {
                const auto u = static_cast<std::uint16_t>(std::lround(v));
                // Stored in the machine's own byte order, which is how the image functions read
                // 16-bit samples.
                std::memcpy(row + 2 * k, &u, 2);
            }
        }
    }
    return image;
}

// Only grey and RGB images of 8 or 16 bits are written. Others are refused before the file is
// opened, so a file already at that path isn't truncated for them.
bool writeNetpbm(const Crn_Image& image, const QString& path) {
    if ((image.format != CRN_GREY && image.format != CRN_RGB) ||
        (image.type != CRN_UINT8 && image.type != CRN_UINT16))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Writing the type's full range as the maximum makes the scale in readNetpbm exactly 1, so
    // samples read back unchanged.
    const int maxval = image.type == CRN_UINT8 ? 255 : 65535;
    f.write(QStringLiteral("P%1\n%2 %3\n%4\n")
                .arg(image.format == CRN_RGB ? 6 : 5)
                .arg(image.width)
                .arg(image.height)
                .arg(maxval)
                .toLatin1());
    // Counts samples, not bytes; a 16-bit row comes to twice as many bytes.
    const int n = image.width * crn_image_channels(image.format);
    QByteArray row;
    for (int r = 0; r < image.height; ++r) {
        const unsigned char* p = crn_image_row(&image, r);
        row.clear();
        for (int k = 0; k < n; ++k) {
            if (image.type == CRN_UINT8) {
                row.append(static_cast<char>(p[k]));
            } else {
                std::uint16_t u;
                std::memcpy(&u, p + 2 * k, 2);
                // High byte first, as the reader expects: 0x1234 is written as 0x12, 0x34.
                row.append(static_cast<char>(u >> 8));
                row.append(static_cast<char>(u & 0xFF));
            }
        }
        // A failed write stops here and leaves the rows already written in the file.
        if (f.write(row) != row.size()) return false;
    }
    return true;
}

FLNT_ImageFileClip::FLNT_ImageFileClip(KQ::ClipID id, const QString& name, const QString& pattern, int first,
                                       int count)
    : FLNT_Clip(id, name), pattern_(pattern), first_(first), count_(std::max(0, count)) {
    clipInfo().path().setStaticValue(Nubo::FSPercentEscapedString::fromPath(pattern));
    // Frame 0 is decoded in full to learn the clip's size and pixel format. If that fails, the
    // clip has no frames and nothing is thrown.
    auto image = count_ > 0 ? readNetpbm(fileOfFrame(0)) : nullptr;
    if (!image) {
        count_ = 0;
        return;
    }
    FLNT_BaseClipInfo base;
    base.width = image->width;
    base.height = image->height;
    setBaseInfo(base);
    clipInfo().setPixelFormat(image->format, image->type);
    clipInfo().setFirstFileName(fileOfFrame(0));
}

// With the pattern "a%04d.pgm" and first_ 10, frame 2 gives "a0012.pgm". A pattern without a
// usable number field comes back unchanged, so every frame then names the same file.
QString FLNT_ImageFileClip::fileOfFrame(int frame) const {
    // The first "%d" or "%0Nd" takes the number; the pattern is never used as a format string.
    const qsizetype at = pattern_.indexOf(QLatin1Char('%'));
    if (at < 0) return pattern_;
    qsizetype i = at + 1;
    int width = 0;
    const bool zeros = i < pattern_.size() && pattern_[i] == QLatin1Char('0');
    // Stops once the width reaches 100, so it can't exceed 999 (from 99 and one more digit). If
    // further digits follow, the check for 'd' fails and the pattern is returned as it is.
    while (i < pattern_.size() && pattern_[i].isDigit() && width < 100)
        width = width * 10 + pattern_[i++].digitValue();
    if (i >= pattern_.size() || pattern_[i] != QLatin1Char('d')) return pattern_;
    // As printf pads: the width counts a minus sign, and the zeros go after it.
    const qint64 n = qint64(first_) + frame;
    // Padding needs the leading zero: "%4d" gives the bare number. For "%04d" and -5, the sign
    // takes one place and three digits follow: "-005".
    const int digits = zeros ? std::max(width - (n < 0 ? 1 : 0), 0) : 0;
    const QString number = (n < 0 ? QStringLiteral("-") : QString()) +
                           QString::number(n < 0 ? -n : n).rightJustified(digits, QLatin1Char('0'));
    return pattern_.left(at) + number + pattern_.mid(i + 1);
}

std::uint32_t FLNT_ImageFileClip::frameCount(const Prm::View&) const {
    return static_cast<std::uint32_t>(count_);
}

// The file is read again on each call, and the caller receives an image of its own.
Nubo::detail::CrnImage_Ptr FLNT_ImageFileClip::getImage(const Prm::Context& context, int& status, int) const {
    const int f = frameOf(context);
    status = 1;
    if (f < 0 || f >= count_) return nullptr;
    QString error;
    auto image = readNetpbm(fileOfFrame(f), &error);
    if (!image)
        Foliant::throwException<FLNT_Exception>("FLNT_ImageFileClip", __LINE__,
                                                QStringLiteral("Frame unavailable"), error);
    // Frames must match what the clip announced from its first frame, so code that sized its
    // buffers from the clip's information can rely on it.
    const FLNT_BaseClipInfo& base = baseInfo();
    if (image->width != base.width || image->height != base.height || image->format != clipInfo().format() ||
        image->type != clipInfo().pixelType())
        Foliant::throwException<FLNT_Exception>(
            "FLNT_ImageFileClip", __LINE__, QStringLiteral("Frame unavailable"),
            QStringLiteral("Frame %1 differs from the clip's first frame").arg(f));
    status = 0;
    return image;
}

// Takes over the source's size and pixel format, which hold for its images because getImage hands
// on the source's frames unaltered. Without a source the clip has an empty name and no frames.
FLNT_PreProcessClip::FLNT_PreProcessClip(KQ::ClipID id, const FLNT_ClipCPtr& source, bool needs)
    : FLNT_Clip(id, source ? source->name() : QString()), source_(source), needs_(needs) {
    if (source_) {
        setBaseInfo(source_->baseInfo());
        clipInfo().setPixelFormat(source_->clipInfo().format(), source_->clipInfo().pixelType());
    }
}

std::uint32_t FLNT_PreProcessClip::frameCount(const Prm::View& view) const {
    return source_ ? source_->frameCount(view) : 0;
}

Nubo::detail::CrnImage_Ptr FLNT_PreProcessClip::getImage(const Prm::Context& context, int& status,
                                                         int options) const {
    // This value stands only when there is no source; otherwise the source's getImage receives the
    // same status variable.
    status = 1;
    return source_ ? source_->getImage(context, status, options) : nullptr;
}

FLNT_ClipCPtr FLNT_FrameManager::findClip(KQ::ClipID id) const {
    auto it = clips_.find(id);
    return it == clips_.end() ? nullptr : it->second;
}

void FLNT_FrameManager::addClip(const boost::shared_ptr<FLNT_Clip>& clip) {
    // A clip with an id already present replaces the earlier one, and a null clip is ignored.
    if (clip) clips_[clip->id()] = clip;
}

void FLNT_FrameManager::removeClip(KQ::ClipID id) { clips_.erase(id); }

// The list shares ownership, so its clips stay alive even if they are removed from the manager
// afterwards.
std::vector<FLNT_ClipCPtr> FLNT_FrameManager::clips() const {
    std::vector<FLNT_ClipCPtr> out;
    for (const auto& [id, c] : clips_) out.push_back(c);
    return out;
}

Nubo::detail::CrnImage_Ptr FLNT_FrameManager::createImage(int format, int type, int width, int height) const {
    return Nubo::detail::makeImage(format, type, width, height);
}

// Allocates a new image on each call, just as createImage does; nothing is reused between calls.
Nubo::detail::CrnImage_Ptr FLNT_FrameManager::getTempImage(int format, int type, int width,
                                                           int height) const {
    return Nubo::detail::makeImage(format, type, width, height);
}

namespace Fol {

// Null means either that the id is unknown or that a null clip was stored for it.
boost::shared_ptr<const FLNT_Clip> TrackPreProcessClips::preProcessClip(std::uint32_t id) const {
    auto it = clips_.find(id);
    return it == clips_.end() ? nullptr : it->second;
}

void TrackPreProcessClips::setPreProcessClip(std::uint32_t id,
                                             const boost::shared_ptr<const FLNT_Clip>& clip) {
    clips_[id] = clip;
}

}  // namespace Fol

// Changes no coefficient: the result tells whether k1 and k2 hold for the new format as they
// stand. With both zero there is no distortion, so any format will do.
bool KQ_CameraParameterSet::scaleDistortionParameters(double oldFormat, double newFormat) {
    if (k1 == 0.0 && k2 == 0.0) return true;
    // Written as a negated comparison so that NaN is refused along with zero and negative formats.
    if (!(oldFormat > 0.0) || !(newFormat > 0.0)) return false;
    // The tolerance is relative: for an old format of 1920, a difference of up to 0.00192 counts
    // as equal.
    return std::abs(oldFormat - newFormat) <= 1e-6 * oldFormat;
}

// Gives the first clip in the container's own order, or null when there are none.
boost::shared_ptr<FLNT_Clip> FLNT_FrameManager::defaultTrackableClipPtr() const {
    return clips_.empty() ? nullptr : clips_.begin()->second;
}
