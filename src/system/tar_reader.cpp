#include "system/tar_reader.h"

#include "core/log.h"

namespace {

bool is_zero_block(const str& rest)
{
    if (rest.length() < 512)
        return false;
    const unsigned char* b = rest.bytes();
    for (int i = 0; i < 512; i++)
        if (b[i] != 0)
            return false;
    return true;
}

int padded_length(int32_t size)
{
    return size % 512 == 0 ? size : size + (512 - size % 512);
}

} // namespace

str tar_entry_name(const str& block)
{
    if (block.length() < 512)
        return str();
    for (int i = 0; i <= tar_max_name_length; i++) {
        const unsigned char b = block.at(i);
        if (b == 0)
            return i == 0 ? str() : block.left(i);
        if (b < 0x21 || b > 0x7F)
            return str();
    }
    return str();
}

int32_t tar_parse_octal(const str& text)
{
    int64_t value = 0;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char b = text.at(i);
        if (b != ' ' && (b < '0' || b > '7'))
            return -1;
        value = value * 8 + (b == ' ' ? 0 : b - '0');
        if (value > INT32_MAX)
            return -1;
    }
    return int32_t(value);
}

bool tar_checksum_matches(const str& block)
{
    if (block.length() < 512)
        return false;
    const unsigned char* b = block.bytes();
    int64_t stored = 0;
    int at = 148;
    while (at < 156 && b[at] == ' ')
        at++;
    int digits = 0;
    for (; at < 156 && b[at] >= '0' && b[at] <= '7'; at++, digits++)
        stored = stored * 8 + (b[at] - '0');
    if (digits == 0 || (at < 156 && b[at] != 0 && b[at] != ' '))
        return false;
    int64_t unsigned_sum = 0, signed_sum = 0;
    for (int i = 0; i < 512; i++) {
        const unsigned char v = i >= 148 && i < 156 ? ' ' : b[i];
        unsigned_sum += v;
        signed_sum += static_cast<signed char>(v);
    }
    return stored == unsigned_sum || stored == signed_sum;
}

tar_step tar_next_entry(str& rest, tar_entry& e)
{
    e = tar_entry();
    for (;;) {
        if (rest.is_empty())
            return tar_step_end;
        e.name = tar_entry_name(rest);
        if (!e.name.is_empty())
            break;
        if (!is_zero_block(rest))
            return tar_step_not_tar;
        rest = rest.substr_from(512);
    }
    if (!tar_checksum_matches(rest))
        return tar_step_bad_checksum;
    e.size_field = rest.substr(124, 11);
    e.size = tar_parse_octal(e.size_field);
    e.type = rest.at(156);
    if (e.size < 0)
        return tar_step_bad_size;
    const int64_t available = int64_t(rest.length()) - 512;
    if (e.size > available)
        return tar_step_cut;
    e.data = rest.substr(512, e.size);
    const int64_t skip = 512 + int64_t(padded_length(e.size));
    rest = skip >= rest.length() ? str() : rest.substr_from(int(skip));
    return tar_step_entry;
}

bool tar_read_files(const str& archive, std::map<str, str>& files)
{
    str rest = archive;
    tar_entry e;
    for (;;) {
        switch (tar_next_entry(rest, e)) {
        case tar_step_end:
            return true;
        case tar_step_entry:
            if (e.type != '0') {
                PBX_LOG(fac_general, 0, "Configuration: Cannot read tar file %s", format_arg_str(e.name));
                return false;
            }
            files[e.name] = e.data;
            continue;
        case tar_step_bad_checksum:
            PBX_LOG(fac_general, 0, "Configuration: Header checksum of %s does not match", format_arg_str(e.name));
            return false;
        case tar_step_not_tar:
        case tar_step_bad_size:
        case tar_step_cut:
            PBX_LOG(fac_general, 0, "Configuration: This is not a tar file");
            return false;
        default:
            PBX_LOG(fac_general, 0, "tar: unknown reader step");
            return false;
        }
    }
}
