#pragma once
// A small image of 8-bit grey and 8-bit alpha values and its PNG file form.
// The quality heat maps and the scripts draw on it; nothing reads PNG here.
//
// The canvas owns its pixel planes; copies copy them. Not shared between
// threads. Sizes are bounded (each side at most max_side) so that a size
// taken from a request cannot make the planes huge.
#include <cstdint>
#include <vector>

#include "core/str.h"

class raster_canvas
{
  public:
    static constexpr int max_side = 4096;

    // Resets both planes to zero at the new size. A side outside
    // 0..max_side makes the canvas 0 x 0.
    void set_size(int width, int height);
    // Pixels outside the canvas are ignored.
    void set_pixel(int x, int y, uint8_t grey, uint8_t alpha);

    int width() const { return width_; }
    int height() const { return height_; }
    // 0, 0 outside the canvas.
    uint8_t grey_at(int x, int y) const;
    uint8_t alpha_at(int x, int y) const;

    // The PNG file bytes: signature, IHDR (8-bit grey with alpha, colour
    // type 4, no interlace), one IDAT with a complete zlib stream of the
    // rows (filter byte 0 before each), IEND. An empty canvas gives a
    // 1 x 1 transparent image, since PNG has no empty one.
    str to_png() const;

  private:
    int width_ = 0;
    int height_ = 0;
    // Grey and alpha interleaved per pixel, rows top to bottom: the byte
    // order of PNG's colour type 4.
    std::vector<uint8_t> pixels_;
};
