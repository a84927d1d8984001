// Placeholder (SEAMS.md): the charts carry no samples yet, but they are
// real PNG images of the chart's size, so clients can show them.
#include "pbx/records/mos_charts.h"

#include <string>

#include "core/crc32.h"
#include "net/deflate.h"

namespace {

constexpr int chart_width = 240;
constexpr int chart_height = 41;

void put32(std::string& out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, uint32_t(data.size()));
    std::string typed(type, 4);
    typed += data;
    out += typed;
    put32(out, crc32_bytes(typed.data(), typed.size()));
}

uint32_t adler32(const std::string& data)
{
    uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// An 8-bit grey image, every pixel white.
str blank_chart()
{
    std::string rows;
    for (int y = 0; y < chart_height; y++) {
        rows += char(0);  // filter type none
        rows.append(size_t(chart_width), char(0xff));
    }
    std::string header;
    put32(header, chart_width);
    put32(header, chart_height);
    header += char(8);  // bit depth
    header += char(0);  // greyscale
    header += std::string(3, char(0));
    const str compressed = deflate_complete(str(rows.data(), int(rows.size())));
    std::string data(compressed.data(), size_t(compressed.length()));
    put32(data, adler32(rows));
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", data);
    chunk(out, "IEND", std::string());
    return str(out.data(), int(out.size()));
}

} // namespace

str mos_chart_png(bool)
{
    return blank_chart();
}

str domain_mos_chart_png(int)
{
    return blank_chart();
}

str account_mos_chart_png(int)
{
    return blank_chart();
}

str trunk_mos_chart_png(int)
{
    return blank_chart();
}
