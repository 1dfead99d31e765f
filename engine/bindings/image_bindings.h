#pragma once
// The script binding of one image buffer ("CvxImage"): size and pixel
// format, single pixels and rectangles as bytes or floats, alpha, metadata,
// writing the buffer to a file, and the lens-map, corner and denoise
// operations that make new images from it. Also the "Scene" functions that
// read an image file or make a new buffer.

#include "engine/bindings/scene_bindings.h"
#include "engine/script/fzlref.h"

class ImgBuffer;

class CvxImageThing : public FzlRef {
public:
    // Holds one reference on image: a fresh buffer (count 0) gains one, and
    // a buffer already holding the caller's reference keeps it as the
    // binding's. readOnly: a frame shared with a shot's frame cache.
    CvxImageThing(Fizlet* f, int line, ImgBuffer* image, int readOnly);
    ~CvxImageThing() override;

    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxImage"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    ImgBuffer* image;
    int readOnly;

private:
    // True when (x, y) lies on the image; otherwise reports the off-edge
    // error at the call's line.
    bool OnImage(int x, int y, int at);
    FzlRef* PixelCall(const char* name, Tab<FzlRef*>& args, int at, bool& handled);
    FzlRef* MetaCall(const char* name, Tab<FzlRef*>& args, int at, bool& handled);
    FzlRef* MakeCall(const char* name, Tab<FzlRef*>& args, int at, bool& handled);
};

// A new binding of image carrying line, or null (nothing held) when image
// is null. The reference rule is the constructor's.
FzlRef* MakeImageBinding(Fizlet* f, ImgBuffer* image, int line, int readOnly);

// The image buffer an argument binds, or null when it is no image binding.
ImgBuffer* ImageOfBinding(FzlRef* v);

// The "Scene" image functions ("ReadImage", "NewImage") the call matches by
// name, argument count and kinds; null when none does.
const SceneFunction* FindSceneImageFunction(const char* name, Tab<FzlRef*>& args);
