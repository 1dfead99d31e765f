// The _AVX2 forms of the paired pixel kernels; this file alone is compiled with
// -mavx2 (see CMakeLists.txt).
#define PIXEL_FORM_WIDE 1
#include "engine/platform/pixel_kernels_forms.h"
