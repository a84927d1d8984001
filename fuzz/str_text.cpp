// The str text operations that read outside input (header lines, lines,
// fields, words, numbers, UTF-8) on arbitrary bytes: no crash, no read past
// a view, every loop ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    str input(data, int(size));
    str name = input.left(8);
    char separator = size > 0 ? char(data[0]) : ':';

    (void)input.get_header(name, ':', whitespace_str);
    (void)input.get_header(str("via"), name, separator, whitespace_str);

    str rest = input;
    int lines = 0;
    while (!rest.is_empty()) {
        int before = rest.length();
        str line = rest.pop_line();
        if (!rest.is_empty() && rest.length() >= before)
            abort();  // pop_line must consume
        (void)line.field(1, separator);
        (void)line.fields_from(2, ' ');
        (void)line.word(1, whitespace_str);
        (void)line.words_from(1, name);
        (void)line.to_int();
        (void)line.to_int64();
        (void)line.to_unsigned();
        (void)line.is_number();
        (void)line.to_double();
        if (++lines > 70000)
            abort();
    }

    str lower = input.to_lower();
    str upper = input.to_upper();
    if (lower.length() > input.length() + input.length() / 2 + 1 || upper.length() > input.length() + input.length() / 2 + 1)
        abort();
    bool valid = str_is_valid_utf8(input);
    // Valid UTF-8 stays valid through case mapping of the covered range.
    if (valid && !str_is_valid_utf8(lower))
        abort();
    str wide = utf8_to_ucs2le(input);
    if (wide.length() > 2 * input.length() || wide.length() % 2 != 0)
        abort();
    (void)input.replace_all(name, str("x"));
    (void)input.trim(name);
    (void)input.find(name);
    (void)input.rfind(name);
    (void)input.hex_value();
    return 0;
}
