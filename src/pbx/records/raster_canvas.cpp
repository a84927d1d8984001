#include "pbx/records/raster_canvas.h"

#include "core/crc32.h"
#include "net/deflate.h"

void raster_canvas::set_size(int width, int height)
{
    if (width < 0 || height < 0 || width > max_side || height > max_side)
        width = height = 0;
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * size_t(height) * 2, 0);
}

void raster_canvas::set_pixel(int x, int y, uint8_t grey, uint8_t alpha)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    const size_t at = (size_t(y) * size_t(width_) + size_t(x)) * 2;
    pixels_[at] = grey;
    pixels_[at + 1] = alpha;
}

uint8_t raster_canvas::grey_at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 2];
}

uint8_t raster_canvas::alpha_at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 2 + 1];
}

namespace {

void put_u32(str& out, uint32_t value)
{
    out.append_char(char(value >> 24));
    out.append_char(char(value >> 16));
    out.append_char(char(value >> 8));
    out.append_char(char(value));
}

// Length, type, data, and the CRC-32 over type and data (PNG 5.3).
void put_chunk(str& out, const char* type, const str& data)
{
    put_u32(out, uint32_t(data.length()));
    str typed(type);
    typed.append(data);
    out.append(typed);
    put_u32(out, crc32(typed));
}

uint32_t adler32(const str& bytes)
{
    uint32_t a = 1;
    uint32_t b = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (int i = 0; i < bytes.length(); i++) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

}  // namespace

str raster_canvas::to_png() const
{
    const int width = width_ > 0 && height_ > 0 ? width_ : 1;
    const int height = width_ > 0 && height_ > 0 ? height_ : 1;

    str rows;
    rows.reserve(height * (width * 2 + 1));
    for (int y = 0; y < height; y++) {
        rows.append_char(0);  // filter type None
        if (width_ > 0 && height_ > 0)
            rows.append_bytes(&pixels_[size_t(y) * size_t(width_) * 2], width_ * 2);
        else
            rows.append_bytes("\0\0", 2);
    }
    str compressed = deflate_complete(rows);
    put_u32(compressed, adler32(rows));

    str header;
    put_u32(header, uint32_t(width));
    put_u32(header, uint32_t(height));
    header.append_char(8);  // bit depth
    header.append_char(4);  // grey with alpha
    header.append_char(0);  // deflate
    header.append_char(0);  // adaptive filtering
    header.append_char(0);  // no interlace

    str out("\x89PNG\r\n\x1a\n", 8);
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", compressed);
    put_chunk(out, "IEND", str());
    return out;
}
