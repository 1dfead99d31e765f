#pragma once
// Sampling a rectangle of a frame's ImgBuffer into a ZPImage of floats, by
// channel choice: 0 red, green, blue planes (one plane for a grey source),
// 1 red, 2 green, 3 blue, 4 Rec. 709 luma, 5 the buffer's alpha (zeros
// without one). Values are copied unscaled; the image records the source's
// levels, the rectangle's place and the frame's size. The frame's alpha
// folded into a mask plane comes here too.

#include "engine/images/half_sampler.h"
#include "engine/platform/rect.h"

class ImgBuffer;
class ZPImage;

// Row functions (the task record of half_sampler.h): 8-bit and 16-bit
// colour sources hold blue, green, red; float ones red, green, blue.
void ZSampleRGB8(ZSampleTask* task, int r);
void ZSampleR8(ZSampleTask* task, int r);
void ZSampleG8(ZSampleTask* task, int r);
void ZSampleB8(ZSampleTask* task, int r);
void ZSampleLuma8(ZSampleTask* task, int r);
void ZSampleMono8(ZSampleTask* task, int r);
void ZSampleRGB16(ZSampleTask* task, int r);
void ZSampleR16(ZSampleTask* task, int r);
void ZSampleG16(ZSampleTask* task, int r);
void ZSampleB16(ZSampleTask* task, int r);
void ZSampleLuma16(ZSampleTask* task, int r);
void ZSampleMono16(ZSampleTask* task, int r);
void ZSampleRGB32(ZSampleTask* task, int r);
void ZSampleR32(ZSampleTask* task, int r);
void ZSampleG32(ZSampleTask* task, int r);
void ZSampleB32(ZSampleTask* task, int r);
void ZSampleLuma32(ZSampleTask* task, int r);
void ZSampleMono32(ZSampleTask* task, int r);
// Every row zero.
void ZSampleFiller(ZSampleTask* task, int r);

// The rectangle (right and bottom exclusive) is clamped to the buffer in
// place. Null for an empty rectangle, a buffer whose pixels cannot be read
// even through a copy, or an image that cannot be allocated.
ZPImage* ZSampleImage(ImgBuffer* buffer, int choice, RecT& rect);
// A buffer of the source's size and kind holding a copy of the rectangle's
// pixels (and alpha), for sources without a plain layout; null when none.
ImgBuffer* BAFFlidate(ImgBuffer* buffer, RecT& rect);
// The rectangle's alpha as 0..1 weights (inverted for polarity 2 or a
// negative one); null without alpha. The rectangle lies inside the buffer.
ZPImage* ZPlanarAlpha(ImgBuffer* buffer, const RecT& rect, int polarity);
// The image with the alpha as its mask plane: a new image (the old one
// deleted) for 1 or 3 planes, the same one with its mask multiplied else.
ZPImage* ZPlanarAlphaMerge(ZPImage* image, ImgBuffer* buffer, const RecT& rect, int polarity);
