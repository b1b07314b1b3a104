// resample_p.h - resampling truecolour pictures in linear light: what the
// readers' fit boxes and pelloImageResampled share. Private to the engine and
// codecs (see resample.cpp).
#ifndef PELLO_ENGINE_RESAMPLE_P_H
#define PELLO_ENGINE_RESAMPLE_P_H

#include "filters_p.h"

namespace pello_resample {

// Resamples sw x sh RGBA pixels (row order, 4 bytes each) to dw x dh at
// `dst` with the filter (not nearest), in linear light with alpha
// premultiplied. An output alpha below one half becomes 0 (with RGB 0), any
// other is kept. False when memory runs out; all sizes must be at least 1.
bool rgba(const unsigned char *src, int sw, int sh, unsigned char *dst, int dw, int dh,
          pello_filters::Filter filter) noexcept;

}  // namespace pello_resample

#endif
