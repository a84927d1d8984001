// The fax document: line cutting, T.4 line decoding and the PDF writer
// (fax_document.h).
#include "media/fax/fax_document.h"

#include <algorithm>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "media/fax/fax_pages.h"

namespace {

constexpr uint8_t white = 1;
constexpr uint8_t black = 0;

}  // namespace

void fax_document::reset()
{
    page_count = 0;
    image = str();
    image_byte = 0;
    image_mask = 0x80;
    chunks.clear();
    pdf_length = 0;
    coding_k = 0;
    width = 0;
    object_offsets.clear();
    line_bit_count = 0;
    line_overflow = false;
    line_bits = std::vector<uint8_t>();
    reference_line = std::vector<uint8_t>();
    coding_line = std::vector<uint8_t>();
    a0 = b1 = b2 = 0;
    zero_run = 0;
    rows = 0;
    port = 0;
    log_domain = 0;
}

void fax_document::set_page_format(uint32_t port_number, uint32_t domain, int32_t k, int32_t pixels)
{
    port = port_number;
    log_domain = domain;
    coding_k = k;
    width = pixels > 0 ? pixels : 0;
    // The first line of a page is one-dimensional and sets every pixel;
    // until then the reference line is white.
    reference_line.assign(size_t(width), white);
    coding_line.assign(size_t(width), white);
}

void fax_document::add_bit(int bit)
{
    const uint8_t b = bit ? 1 : 0;
    bool stored = false;
    if (line_bit_count >= max_line_bits) {
        line_overflow = true;
    } else {
        if (line_bit_count >= line_bits.size())
            line_bits.resize(line_bits.size() + 1000);
        line_bits[line_bit_count++] = b;
        stored = true;
    }
    if (b == 0) {
        // At most eleven 0 bits in a row are kept: fill bits vanish.
        if (++zero_run > 11) {
            zero_run = 11;
            if (stored)
                line_bit_count--;
        }
        return;
    }
    if (zero_run > 10) {
        // Eleven 0 bits and this 1: an EOL; the 1 is not kept.
        if (stored)
            line_bit_count--;
        zero_run = 0;
        end_line();
        return;
    }
    zero_run = 0;
}

void fax_document::end_line()
{
    if (!line_overflow) {
        if (coding_k < 1)
            decode_line_1d(0);
        else if (line_bit_count == 0 || line_bits[0] == 1)
            decode_line_1d(1);
        else
            decode_line_2d(1);
        if (a0 + 1 == width && width > 0) {
            for (uint32_t i = 0; i < line_bit_count; i++)
                put_image_bit(line_bits[i]);
            rows++;
            if (rows % 100 == 0)
                PBX_LOG_DOMAIN(fac_media, 9, int(log_domain), "Port %d: Received FAX %d lines so far (%d bytes)",
                               format_arg_uint(port), format_arg_int(rows), format_arg_int(image.length()));
        }
    }
    line_bit_count = 0;
    zero_run = 0;
    line_overflow = false;
}

int32_t fax_document::decode_run(uint32_t& pos, bool white_run) const
{
    const t4_tree_node* tree = t4_decode_tree(white_run);
    int32_t sum = 0;
    int32_t node = 0;
    while (pos < line_bit_count) {
        const int bit = line_bits[pos++] ? 1 : 0;
        const int32_t value = tree[node].value[bit];
        if (tree[node].leaf[bit]) {
            if (value <= 63)
                return sum + value;
            sum += value;  // a make-up word: a terminating word must follow
            node = 0;
        } else if (value < 0) {
            return -1;
        } else {
            node = value;
        }
    }
    return -1;
}

void fax_document::decode_line_1d(int32_t start)
{
    a0 = -1;
    if (reference_line.empty())
        return;
    uint8_t colour = white;
    uint32_t pos = uint32_t(start);
    uint32_t last = pos;
    while (pos < line_bit_count) {
        const int32_t run = decode_run(pos, colour == white);
        if (run < 0)
            break;
        last = pos;
        // Pixels past the width are counted in a0 but not stored.
        const int32_t from = a0 + 1;
        const int32_t to = std::min(a0 + run, width - 1);
        if (from <= to)
            std::fill(reference_line.begin() + from, reference_line.begin() + to + 1, colour);
        a0 += run;
        colour = colour == white ? black : white;
    }
    line_bit_count = last;
}

void fax_document::find_b1_b2(uint8_t colour, bool want_b2)
{
    int32_t i = a0 + 1 > 0 ? a0 + 1 : 0;
    for (; i < width; i++) {
        const uint8_t previous = i == 0 ? colour : reference_line[size_t(i - 1)];
        if (previous == colour && reference_line[size_t(i)] != colour)
            break;
    }
    b1 = i;
    if (!want_b2)
        return;
    if (b1 >= width) {
        b2 = b1 + 1;
        return;
    }
    for (i = b1 + 1; i < width; i++)
        if (reference_line[size_t(i - 1)] != colour && reference_line[size_t(i)] == colour)
            break;
    b2 = i;
}

void fax_document::fill_to(int32_t target, uint8_t& colour, bool switch_colour)
{
    while (a0 < target - 1 && a0 < width - 1)
        coding_line[size_t(++a0)] = colour;
    if (switch_colour)
        colour = colour == white ? black : white;
    if (a0 < target && a0 < width - 1)
        coding_line[size_t(++a0)] = colour;
}

void fax_document::decode_line_2d(int32_t start)
{
    a0 = -1;
    if (reference_line.empty())
        return;
    uint8_t colour = white;
    uint32_t pos = uint32_t(start);
    // A mode code matches when all its bits lie before the end of the line.
    const auto matches = [&](const char* code) {
        uint32_t n = 0;
        for (; code[n]; n++)
            if (pos + n >= line_bit_count || line_bits[pos + n] != (code[n] == '1' ? 1 : 0))
                return false;
        pos += n;
        return true;
    };
    struct vertical_code {
        const char* bits;
        int32_t delta;
    };
    static constexpr vertical_code vertical[] = {
        {"1", 0}, {"011", 1}, {"010", -1}, {"000011", 2}, {"000010", -2}, {"0000011", 3}, {"0000010", -3},
    };
    while (pos < line_bit_count && a0 < width - 1) {
        if (matches("0001")) {
            find_b1_b2(colour, true);
            fill_to(b2, colour, false);
            continue;
        }
        if (matches("001")) {
            const int32_t m1 = decode_run(pos, colour == white);
            if (m1 >= 0)
                fill_to(a0 == -1 ? m1 : a0 + m1, colour, true);
            const int32_t m2 = decode_run(pos, colour == white);
            if (m2 >= 0)
                fill_to(a0 + m2, colour, true);
            continue;
        }
        bool found = false;
        for (const vertical_code& v : vertical) {
            if (matches(v.bits)) {
                find_b1_b2(colour, false);
                b1 += v.delta;
                fill_to(b1, colour, true);
                found = true;
                break;
            }
        }
        if (!found)
            break;  // an extension code, an EOL or a code cut short
    }
    line_bit_count = pos;
    reference_line = coding_line;
}

void fax_document::set_line_bits(const std::vector<uint8_t>& bits)
{
    line_bits = bits;
    line_bit_count = uint32_t(bits.size());
}

void fax_document::put_image_bit(int bit)
{
    if (bit)
        image_byte |= image_mask;
    image_mask >>= 1;
    if (image_mask == 0) {
        image.append_char(char(image_byte));
        image_byte = 0;
        image_mask = 0x80;
    }
}

void fax_document::flush_image()
{
    while (image_mask != 0x80)
        put_image_bit(0);
}

void fax_document::append_chunk(const str& text)
{
    chunks.push_back(text);
    pdf_length += uint32_t(text.length());
}

void fax_document::write_header()
{
    if (page_count > 0)
        return;
    chunks.clear();
    chunks.reserve(256);
    str header("%PDF-1.3\n% ");
    header.append_char(char(0xE2));
    header.append_char(char(0xE3));
    header.append_char(char(0xCF));
    header.append_char(char(0xD3));
    header.append(str("\n% Generated by "));
    header.append(generator.is_empty() ? hooks::user_agent_text() : generator);
    header.append(str(" (CentOS64)\n"));
    append_chunk(header);
    object_offsets.clear();
}

void fax_document::write_page()
{
    const int32_t n = page_count;
    const int32_t image_object = 4 * n + 3;
    write_header();
    object_offsets[image_object] = int32_t(pdf_length);
    flush_image();
    append_chunk(format("%d 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Width %d\n/Height %d\n/BitsPerComponent 1\n"
                        "/Length %d\n/ColorSpace /DeviceGray\n/Filter /CCITTFaxDecode\n/DecodeParms\n"
                        "<< /K %d /Rows %d /Columns %d /BlackIs1 false >>\n>>\nstream\n",
                        format_arg_int(image_object), format_arg_int(width), format_arg_int(rows),
                        format_arg_int(image.length()), format_arg_int(coding_k), format_arg_int(rows),
                        format_arg_int(width)));
    append_chunk(image);
    append_chunk(str("\nendstream\nendobj\n"));

    object_offsets[image_object + 1] = int32_t(pdf_length);
    const str content = format("q\n610.56 0.00 0.00 794.88 0.00 -2.88 cm /I%d Do Q", format_arg_int(image_object));
    append_chunk(format("%d 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n", format_arg_int(image_object + 1),
                        format_arg_int(content.length()), format_arg_str(content)));

    object_offsets[image_object + 2] = int32_t(pdf_length);
    append_chunk(format("%d 0 obj\n<< /I%d %d 0 R \n>> endobj\n", format_arg_int(image_object + 2),
                        format_arg_int(image_object), format_arg_int(image_object)));

    object_offsets[image_object + 3] = int32_t(pdf_length);
    append_chunk(format("%d 0 obj\n<< /Type /Page\n/Parent 2 0 R\n/MediaBox [ 0 0 612 792 ]\n/Resources <<\n"
                        "/ProcSet [ /PDF /ImageC /ImageB /ImageI ]\n/XObject %d 0 R >>\n/Contents [ %d 0 R ]\n\n"
                        ">> endobj\n",
                        format_arg_int(image_object + 3), format_arg_int(image_object + 2),
                        format_arg_int(image_object + 1)));
    page_count++;
    start_next_page();
}

void fax_document::start_next_page()
{
    line_bit_count = 0;
    line_overflow = false;
    a0 = b1 = b2 = 0;
    zero_run = 0;
    rows = 0;
    image = str();
    image_byte = 0;
    image_mask = 0x80;
}

void fax_document::finish()
{
    const int32_t n = page_count;
    str kids;
    for (int32_t i = 0; i < n; i++)
        kids.append(format("%d 0 R ", format_arg_int(4 * i + 6)));
    object_offsets[1] = int32_t(pdf_length);
    append_chunk(str("1 0 obj\n<< /Type /Catalog\n/Pages 2 0 R\n\n>> endobj\n"));
    object_offsets[2] = int32_t(pdf_length);
    append_chunk(format("2 0 obj\n<< /Type /Pages\n/Kids [ %s]\n/Count %d\n\n>> endobj\n", format_arg_str(kids),
                        format_arg_int(n)));
    const uint32_t xref = pdf_length;
    str table = format("xref\n0 %d \n0000000000 65535 f \n", format_arg_int(4 * n + 3));
    for (int32_t j = 1; j <= 4 * n + 2; j++)
        table.append(format("00%08d 00000 n \n", format_arg_int(object_offsets[j])));
    append_chunk(table);
    append_chunk(format("trailer\n<<\n/Size %d\n/Root 1 0 R\n>>\nstartxref\n%d\n%%%%EOF\n", format_arg_int(4 * n + 3),
                        format_arg_uint(xref)));
}

str fax_document::get_pdf() const
{
    str pdf;
    pdf.reserve(int(pdf_length));
    for (const str& chunk : chunks)
        pdf.append(chunk);
    return pdf;
}
