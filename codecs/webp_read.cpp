// WebP reader: libwebp decodes to RGBA, the photo path (photo.cpp) fits and
// quantises.
//
// The features (size, alpha, animation) are read first and the size checked
// against the pixel limit before anything is decoded. A still file (lossy or
// lossless, with or without alpha) is decoded by WebPDecode; when a fit box
// asks for a reduction of more than four times, libwebp's own scaler first
// brings it down to four times the fitted size (it averages areas in sRGB
// while decoding; four times leaves the result to the resampler, as the
// JPEG reader does), and the resampler makes the exact size from that. An animated file gives its first frame, composed on
// the canvas by libwebpdemux's animation decoder (the canvas size is the one
// checked).
#include "webp_read_p.h"

#include "photo_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

namespace {

struct anim_deleter {
    void operator()(WebPAnimDecoder *d) const noexcept { WebPAnimDecoderDelete(d); }
};

}  // namespace

bool pello_webp::decode(const unsigned char *data, std::size_t size, const pelloPhotoOptions &o, decoded &out,
                        char *why, std::size_t why_size, long long max_pixels) noexcept
{
    using pello_photo::say;
    try {
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = data ? WebPGetFeatures(data, size, &features) : VP8_STATUS_NOT_ENOUGH_DATA;
        if (status != VP8_STATUS_OK) {
            say(why, why_size, status == VP8_STATUS_NOT_ENOUGH_DATA ? "not a WebP file, or cut short"
                                                                     : "not a WebP file, or damaged");
            return false;
        }
        const long long sw = features.width, sh = features.height;
        if (!pello_photo::pixels_allowed(sw, sh) || sw * sh > max_pixels) {
            say(why, why_size, "over the pixel limit");
            return false;
        }
        int fit_w = features.width, fit_h = features.height;
        if (o.fitWidth > 0 && o.fitHeight > 0)
            pelloFitSize(features.width, features.height, o.fitWidth, o.fitHeight, &fit_w, &fit_h);
        int w = features.width, h = features.height;
        pello_photo::pixel_buffer rgba;
        if (features.has_animation) {
            WebPData whole{data, size};
            WebPAnimDecoderOptions anim_options;
            if (!WebPAnimDecoderOptionsInit(&anim_options)) {
                say(why, why_size, "libwebp version mismatch");
                return false;
            }
            anim_options.color_mode = MODE_RGBA;
            anim_options.use_threads = 0;
            std::unique_ptr<WebPAnimDecoder, anim_deleter> anim(WebPAnimDecoderNew(&whole, &anim_options));
            WebPAnimInfo info{};
            if (!anim || !WebPAnimDecoderGetInfo(anim.get(), &info)) {
                say(why, why_size, "damaged WebP animation");
                return false;
            }
            if (static_cast<int>(info.canvas_width) != w || static_cast<int>(info.canvas_height) != h) {
                say(why, why_size, "damaged WebP animation (canvas size)");
                return false;
            }
            std::uint8_t *frame = nullptr;
            int timestamp = 0;
            if (!WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || !frame) {
                say(why, why_size, "damaged WebP data in the first frame");
                return false;
            }
            rgba.assign(frame, frame + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        } else {
            WebPDecoderConfig config;
            if (!WebPInitDecoderConfig(&config)) {
                say(why, why_size, "libwebp version mismatch");
                return false;
            }
            if (static_cast<long long>(fit_w) * 4 < w && static_cast<long long>(fit_h) * 4 < h) {
                config.options.use_scaling = 1;
                config.options.scaled_width = fit_w * 4;
                config.options.scaled_height = fit_h * 4;
                w = fit_w * 4;
                h = fit_h * 4;
            }
            rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
            config.output.colorspace = MODE_RGBA;
            config.output.is_external_memory = 1;
            config.output.u.RGBA.rgba = rgba.data();
            config.output.u.RGBA.stride = w * 4;
            config.output.u.RGBA.size = rgba.size();
            const VP8StatusCode got = WebPDecode(data, size, &config);
            WebPFreeDecBuffer(&config.output);
            if (got != VP8_STATUS_OK) {
                say(why, why_size, got == VP8_STATUS_NOT_ENOUGH_DATA ? "the WebP data ends early"
                                                                     : "damaged WebP data");
                return false;
            }
        }
        out.rgba.swap(rgba);
        out.w = w;
        out.h = h;
        out.fit_w = fit_w;
        out.fit_h = fit_h;
        return true;
    } catch (...) {
        say(why, why_size, "out of memory");
        return false;
    }
}

pelloImage *pello_webp::read(const unsigned char *data, std::size_t size, const pelloPhotoOptions &o, char *why,
                             std::size_t why_size, long long max_pixels) noexcept
{
    decoded d;
    if (!decode(data, size, o, d, why, why_size, max_pixels))
        return nullptr;
    return pello_photo::finish(d.rgba.data(), d.w, d.h, d.fit_w, d.fit_h, o, why, why_size);
}

pelloImage *pelloImageCreateFromWebpPtr(std::size_t size, const void *data, const pelloPhotoOptions *options,
                                        char *why, std::size_t why_size) noexcept
{
    return pello_webp::read(static_cast<const unsigned char *>(data), size, pello_photo::options_or_default(options),
                            why, why_size, 1LL << 28);
}
