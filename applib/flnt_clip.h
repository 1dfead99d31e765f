#pragma once
// Clips: numbered frames read as images, with the clip's information. A
// memory clip holds its images; an image-file clip reads one binary PPM or
// PGM file (8 or 16 bit) per frame from a printf-style pattern.

#include <QString>
#include <QStringList>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "applib/crn_image.h"
#include "applib/kq_scene3d.h"
#include "applib/nubo_util.h"
#include "applib/prm_parameter.h"

struct FLNT_BaseClipInfo {
    int width = 0;
    int height = 0;
    float pixelAspect = 1.0f;
    double sensorWidthMM = 16.0;
    double sensorHeightMM = 9.0;
    // The film format: the picture's shape, width over height in square units (0: unknown).
    double format() const { return height > 0 ? width * double(pixelAspect) / height : 0.0; }
};

// A clip's lens: radial distortion in units of the picture's half width.
class KQ_CameraParameterSet {
public:
    double k1 = 0.0;
    double k2 = 0.0;
    // Carries the distortion to another film format. The terms are relative to
    // the picture's width, so a format of the same shape keeps them; another
    // shape cannot be fitted and answers false with the terms unchanged.
    bool scaleDistortionParameters(double oldFormat, double newFormat);
};

class FLNT_BaseClip {
public:
    virtual ~FLNT_BaseClip() = default;
    const FLNT_BaseClipInfo& baseInfo() const { return base_; }
    void setBaseInfo(const FLNT_BaseClipInfo& info) { base_ = info; }

private:
    FLNT_BaseClipInfo base_;
};

class KQ_ClipInfo : public Prm::ParameterSet {
public:
    KQ_ClipInfo();
    int format() const { return format_; }
    // The image library's pixel type code of the frames (1, 3 or 8, ...).
    int pixelType() const { return type_; }
    bool hasRGBChannels() const { return format_ == CRN_RGB || format_ == CRN_RGBA; }
    void setPixelFormat(int format, int type) {
        format_ = format;
        type_ = type;
    }
    // The file of the first frame; empty for a clip not read from files.
    const QString& firstFileName() const { return firstFile_; }
    void setFirstFileName(const QString& f) { firstFile_ = f; }
    // The clip's file path (pattern) per view.
    Prm::Parameter<Nubo::FSPercentEscapedString>& path() { return path_; }
    const Prm::Parameter<Nubo::FSPercentEscapedString>& path() const { return path_; }
    // Views a clip does not have read from the default view (mapping 1), or
    // stay as they are (mapping 0).
    Prm::View remapViewIfRequired(const Prm::View& view, int mapping) const;
    void setViews(int count) { views_ = count; }

private:
    int format_ = CRN_RGB;
    int type_ = CRN_UINT8;
    int views_ = 1;
    QString firstFile_;
    Prm::Parameter<Nubo::FSPercentEscapedString> path_;
};

class FLNT_Clip : public FLNT_BaseClip {
public:
    FLNT_Clip(KQ::ClipID id, const QString& name);
    KQ::ClipID id() const { return id_; }
    const QString& name() const { return name_; }
    // Frames of the view (INVALID: of the clip).
    virtual std::uint32_t frameCount(const Prm::View& view) const = 0;
    // The frame at the context's time (truncated), a new image the caller
    // owns; null for a frame the clip does not have. status is set to 0 on
    // success and 1 when there is no frame. Throws FLNT_Exception for a frame
    // whose file cannot be read.
    virtual Nubo::detail::CrnImage_Ptr getImage(const Prm::Context& context, int& status,
                                                int options) const = 0;
    virtual bool needsPreProcessing() const { return false; }
    KQ_ClipInfo& clipInfo() { return info_; }
    const KQ_ClipInfo& clipInfo() const { return info_; }
    KQ_CameraParameterSet& cameraParameters() { return camera_; }
    const KQ_CameraParameterSet& cameraParameters() const { return camera_; }
    // The clip has a frame at the context's time.
    bool hasFrame(const Prm::Context& context) const {
        const double t = context.time.toDouble();
        return t >= 0.0 && t < double(frameCount(context.view));
    }

private:
    KQ::ClipID id_;
    QString name_;
    KQ_ClipInfo info_;
    KQ_CameraParameterSet camera_;
};

using FLNT_ClipCPtr = boost::shared_ptr<const FLNT_Clip>;

class FLNT_MemoryClip : public FLNT_Clip {
public:
    // Every frame must have the first's format, type and size; the base
    // information and clip information follow the first frame.
    FLNT_MemoryClip(KQ::ClipID id, const QString& name,
                    const std::vector<Nubo::detail::CrnImage_Ptr>& frames);
    std::uint32_t frameCount(const Prm::View& view) const override;
    Nubo::detail::CrnImage_Ptr getImage(const Prm::Context& context, int& status, int options) const override;
    // Reading this frame throws FLNT_Exception from now on (a damaged source).
    void failFrame(int frame) { failing_.push_back(frame); }
    // Reading this frame throws std::bad_alloc from now on (a decoder out of memory).
    void exhaustFrame(int frame) { exhausted_.push_back(frame); }
    // Every frame reads again (the source mended).
    void readAllFrames() {
        failing_.clear();
        exhausted_.clear();
    }

private:
    std::vector<Nubo::detail::CrnImage_Ptr> frames_;
    std::vector<int> failing_;
    std::vector<int> exhausted_;
};

class FLNT_ImageFileClip : public FLNT_Clip {
public:
    // pattern: a path with one %d (or %0Nd) for the frame number, frames
    // first .. first + count - 1 (clip frame 0 is file number first). The
    // first file is read for the clip's information; a clip whose first file
    // cannot be read has no frames.
    FLNT_ImageFileClip(KQ::ClipID id, const QString& name, const QString& pattern, int first, int count);
    std::uint32_t frameCount(const Prm::View& view) const override;
    Nubo::detail::CrnImage_Ptr getImage(const Prm::Context& context, int& status, int options) const override;
    QString fileOfFrame(int frame) const;

private:
    QString pattern_;
    int first_;
    int count_;
};

// A clip that stands for another after pre-processing (same frames here).
class FLNT_PreProcessClip : public FLNT_Clip {
public:
    FLNT_PreProcessClip(KQ::ClipID id, const FLNT_ClipCPtr& source, bool needsPreProcessing);
    std::uint32_t frameCount(const Prm::View& view) const override;
    Nubo::detail::CrnImage_Ptr getImage(const Prm::Context& context, int& status, int options) const override;
    bool needsPreProcessing() const override { return needs_; }
    const FLNT_ClipCPtr& source() const { return source_; }

private:
    FLNT_ClipCPtr source_;
    bool needs_;
};

// Reads a binary PPM (P6) or PGM (P5) file of 8 or 16 bits a sample; null
// with a message in error for anything else or a short file.
Nubo::detail::CrnImage_Ptr readNetpbm(const QString& path, QString* error = nullptr);
// Writes an image of format 0 or 2 and type 1 or 3 as PGM or PPM.
bool writeNetpbm(const Crn_Image& image, const QString& path);

class FLNT_FrameManager {
public:
    // The clip of the id; null when absent.
    virtual FLNT_ClipCPtr clip(KQ::ClipID id) const { return findClip(id); }
    FLNT_ClipCPtr findClip(KQ::ClipID id) const;
    virtual ~FLNT_FrameManager() = default;
    void addClip(const boost::shared_ptr<FLNT_Clip>& clip);
    void removeClip(KQ::ClipID id);
    std::vector<FLNT_ClipCPtr> clips() const;
    // The clip a new layer tracks: the first clip (lowest id); null without clips.
    boost::shared_ptr<FLNT_Clip> defaultTrackableClipPtr() const;

    // A new zeroed image.
    Nubo::detail::CrnImage_Ptr createImage(int format, int type, int width, int height) const;
    // A scratch image of the layout (its pixels are to be written before use).
    Nubo::detail::CrnImage_Ptr getTempImage(int format, int type, int width, int height) const;

private:
    std::map<KQ::ClipID, boost::shared_ptr<FLNT_Clip>> clips_;
};

namespace Fol {

class TrackPreProcessClips {
public:
    // Null when there is none for the id.
    boost::shared_ptr<const FLNT_Clip> preProcessClip(std::uint32_t id) const;
    void setPreProcessClip(std::uint32_t id, const boost::shared_ptr<const FLNT_Clip>& clip);

private:
    std::map<std::uint32_t, boost::shared_ptr<const FLNT_Clip>> clips_;
};

}  // namespace Fol
