// The _AVX forms of the paired pixel kernels (128-bit integer registers).
#define PIXEL_FORM_WIDE 0
#include "engine/platform/pixel_kernels_forms.h"
