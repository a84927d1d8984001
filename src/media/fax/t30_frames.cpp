// T.30 frame helpers (t30_frames.h).
#include "media/fax/t30_frames.h"

#include "core/format.h"

uint8_t reverse_octet_bits(uint8_t octet)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (octet & (1u << i))
            r |= uint8_t(0x80u >> i);
    return r;
}

str reverse_bits(const str& octets)
{
    str out;
    out.reserve(octets.length());
    for (int i = 0; i < octets.length(); i++)
        out.append_char(char(reverse_octet_bits(octets.at(i))));
    return out;
}

str encode_identity(const str& identity)
{
    const str padded = (identity + str(' ', 20)).left(20);
    str field;
    field.reserve(20);
    for (int i = 19; i >= 0; i--)
        field.append_char(char(reverse_octet_bits(padded.at(i))));
    return field;
}

str decode_identity(const str& field)
{
    str text;
    text.reserve(field.length());
    for (int i = field.length() - 1; i >= 0; i--)
        text.append_char(char(reverse_octet_bits(field.at(i))));
    return text.trim(str(" \t\r\n"));
}

namespace {

// Bit n of the field (1 first, in sending order): 0x80 of octet 0 is bit 1.
int field_bit(const str& field, int n)
{
    return (field.at((n - 1) / 8) >> (7 - (n - 1) % 8)) & 1;
}

int field_number(const str& field, int first, int count)
{
    int value = 0;
    for (int i = 0; i < count; i++)
        value = value * 2 + field_bit(field, first + i);
    return value;
}

}  // namespace

str dis_listing(const str& field)
{
    if (field.length() < 2)
        return str();
    // Without a third octet its fields read 0 (at() gives 0 past the end).
    const str f = field.left(3);
    struct flag_line {
        const char* name;
        int bit;
    };
    static constexpr flag_line flags[] = {
        {"storeAndForward", 1}, {"realTimeInternetFax", 3}, {"thirdGenerationMobileNetwork", 4},
        {"v8Capabilities", 6},  {"octetsPreferred", 7},     {"polling", 9},
        {"receiverFaxOperation", 10},
    };
    str text;
    for (const flag_line& l : flags)
        text.append(format("%s = %s\n", format_arg_cstr(l.name), format_arg_cstr(field_bit(f, l.bit) ? "true" : "false")));
    text.append(format("dataSignallingRate = %d\n", format_arg_int(field_number(f, 11, 4))));
    text.append(format("highResolution = %s\n", format_arg_cstr(field_bit(f, 15) ? "true" : "false")));
    text.append(format("twoDimensionalCodingCapability = %s\n", format_arg_cstr(field_bit(f, 16) ? "true" : "false")));
    text.append(format("recordingWidth = %d\n", format_arg_int(field_number(f, 17, 2))));
    text.append(format("recordingLengthCapability = %d\n", format_arg_int(field_number(f, 19, 2))));
    text.append(format("minimumScanLineTime = %d\n", format_arg_int(field_number(f, 21, 3))));
    return text;
}

str t30_csi_frame(const str& identity)
{
    return str(char(0xFF), char(t30_control_more), char(t30_fcf::csi)) + encode_identity(identity);
}

str t30_dis_frame()
{
    static const unsigned char dis[] = {0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1E};
    return str(dis, int(sizeof dis));
}

str t30_dcs_frame()
{
    static const unsigned char dcs[] = {0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, 0x01, 0x01,
                                        0x01, 0x01, 0x01, 0x01, 0x00};
    return str(dcs, int(sizeof dcs));
}

str t30_short_frame(uint8_t fcf)
{
    return str(char(0xFF), char(t30_control_final), char(fcf));
}
