// The BLAS functions the network calls, forwarded to OpenBLAS opened on the first
// call: the speech model is its only user, and loading it at start-up cost the
// window its relocation and a pool of threads busy-waiting beside the first paint.
#include <cblas.h>

#include "fw/platform/library.hpp"

namespace {

fw::platform::LazyLibrary& openblas() {
  // Never destroyed: a transcription may still run while static destructors do.
  static auto* library = new fw::platform::LazyLibrary({CORVANE_OPENBLAS_FILE, "libopenblas.so.0"});
  return *library;
}

}  // namespace

extern "C" {

void openblas_set_num_threads(int num_threads) {
  static auto* real = openblas().function<decltype(openblas_set_num_threads)>("openblas_set_num_threads");
  real(num_threads);
}

void cblas_sgemv(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE trans, const blasint m, const blasint n,
                 const float alpha, const float* a, const blasint lda, const float* x, const blasint incx,
                 const float beta, float* y, const blasint incy) {
  static auto* real = openblas().function<decltype(cblas_sgemv)>("cblas_sgemv");
  real(order, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void cblas_sgemm(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE trans_a, const enum CBLAS_TRANSPOSE trans_b,
                 const blasint m, const blasint n, const blasint k, const float alpha, const float* a, const blasint lda,
                 const float* b, const blasint ldb, const float beta, float* c, const blasint ldc) {
  static auto* real = openblas().function<decltype(cblas_sgemm)>("cblas_sgemm");
  real(order, trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
