// The functions of OpenBLAS and libsoxr the speech engine calls, forwarded to the
// libraries opened on the first call: the engine is their only user, and loading them
// at start-up cost the window their relocation, OpenMP's and OpenBLAS's set-up, and a
// pool of BLAS threads busy-waiting beside the first paint.
#include <cblas.h>
#include <soxr.h>

#include "fw/platform/library.hpp"

namespace {

// Never destroyed: a transcription may still run while static destructors do.
fw::platform::LazyLibrary& openblas() {
  static auto* library = new fw::platform::LazyLibrary({CORVANE_OPENBLAS_FILE, "libopenblas.so.0"});
  return *library;
}

// OpenBLAS runs single-threaded inside the engine's own pool's tasks: set once, before the
// first product (the pool itself may start earlier, for the log-mel, without opening it).
template <class Fn>
Fn* blas_function(const char* name) {
  static const bool single = [] {
    openblas().function<decltype(openblas_set_num_threads)>("openblas_set_num_threads")(1);
    return true;
  }();
  (void)single;
  return openblas().function<Fn>(name);
}

fw::platform::LazyLibrary& libsoxr() {
  static auto* library = new fw::platform::LazyLibrary({"libsoxr.so.0"});
  return *library;
}

}  // namespace

extern "C" {

void openblas_set_num_threads(int num_threads) {
  static auto* real = openblas().function<decltype(openblas_set_num_threads)>("openblas_set_num_threads");
  real(num_threads);
}

char* openblas_get_corename(void) {
  static auto* real = openblas().function<decltype(openblas_get_corename)>("openblas_get_corename");
  return real();
}

void cblas_sgemv(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE trans, const blasint m, const blasint n,
                 const float alpha, const float* a, const blasint lda, const float* x, const blasint incx,
                 const float beta, float* y, const blasint incy) {
  static auto* real = blas_function<decltype(cblas_sgemv)>("cblas_sgemv");
  real(order, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void cblas_sgemm(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE trans_a, const enum CBLAS_TRANSPOSE trans_b,
                 const blasint m, const blasint n, const blasint k, const float alpha, const float* a, const blasint lda,
                 const float* b, const blasint ldb, const float beta, float* c, const blasint ldc) {
  static auto* real = blas_function<decltype(cblas_sgemm)>("cblas_sgemm");
  real(order, trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype) {
  static auto* real = libsoxr().function<decltype(soxr_io_spec)>("soxr_io_spec");
  return real(itype, otype);
}

soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags) {
  static auto* real = libsoxr().function<decltype(soxr_quality_spec)>("soxr_quality_spec");
  return real(recipe, flags);
}

soxr_error_t soxr_oneshot(double input_rate, double output_rate, unsigned num_channels, soxr_in_t in, size_t ilen,
                          size_t* idone, soxr_out_t out, size_t olen, size_t* odone, soxr_io_spec_t const* io_spec,
                          soxr_quality_spec_t const* quality_spec, soxr_runtime_spec_t const* runtime_spec) {
  static auto* real = libsoxr().function<decltype(soxr_oneshot)>("soxr_oneshot");
  return real(input_rate, output_rate, num_channels, in, ilen, idone, out, olen, odone, io_spec, quality_spec,
              runtime_spec);
}

}  // extern "C"
