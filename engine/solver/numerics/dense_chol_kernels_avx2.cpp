// The AVX2 form of the dense Cholesky kernels (fused multiply-add); this file
// alone is compiled with -mavx2 -mfma (see CMakeLists.txt).

#define DENSE_CHOL_FUSED 1
#include "engine/solver/numerics/dense_chol_kernels_forms.h"

namespace densechol {

const Kernels& Avx2Form() {
    static const Kernels k = {"AVX2", MulUTForm, MulTDecForm, MulTDecLowerForm};
    return k;
}

}  // namespace densechol
