// make_favicon: wraps a PNG image in an icon file ("favicon.ico"), the
// form browsers ask the web server for by that name. An icon file may
// hold its image as PNG data as it is (one directory entry pointing at
// it), so nothing is decoded here.
//
//   make_favicon <image.png> <favicon.ico>
//
// Exit status 0 when written, 1 when the PNG cannot be read or is not one,
// 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void put16(std::string& out, unsigned v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

uint32_t big32(const std::string& s, size_t at)
{
    return uint32_t((unsigned char)s[at]) << 24 | uint32_t((unsigned char)s[at + 1]) << 16 |
           uint32_t((unsigned char)s[at + 2]) << 8 | uint32_t((unsigned char)s[at + 3]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_favicon <image.png> <favicon.ico>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature and the IHDR chunk, which gives the size.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 || png.compare(12, 4, "IHDR") != 0) {
        std::fprintf(stderr, "make_favicon: %s is no PNG image\n", argv[1]);
        return 1;
    }
    const uint32_t width = big32(png, 16), height = big32(png, 20);
    if (width == 0 || height == 0 || width > 256 || height > 256) {
        std::fprintf(stderr, "make_favicon: an icon is at most 256 pixels square, %s is %ux%u\n", argv[1], width,
                     height);
        return 1;
    }
    std::string ico;
    put16(ico, 0);  // reserved
    put16(ico, 1);  // an icon
    put16(ico, 1);  // one image
    ico.push_back(char(width == 256 ? 0 : width));
    ico.push_back(char(height == 256 ? 0 : height));
    ico.push_back(0);  // no palette
    ico.push_back(0);  // reserved
    put16(ico, 1);     // colour planes
    put16(ico, 32);    // bits per pixel
    put32(ico, uint32_t(png.size()));
    put32(ico, 6 + 16);  // the image follows the directory
    ico += png;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << ico;
    if (!out) {
        std::fprintf(stderr, "make_favicon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
