// The program data file reader on arbitrary file contents. The first byte
// picks the form: the rest is taken as a whole file, or scrambled behind a
// "KZRT" or "KZR2" magic so that the entry list itself is what varies.
// Every entry read must lie inside the data, and a file built from the
// dictionary read must read back to the same dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/data_file.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int form = data[0] % 3;
    const bool compress_again = (data[0] & 4) != 0;
    data++;
    size--;
    str file;
    if (form == 0) {
        file = str(data, static_cast<int>(size));
    } else {
        file = form == 1 ? str("KZRT") : str("KZR2");
        for (size_t i = 0; i < size; i++)
            file.append_char(static_cast<char>(data[i] ^ data_file_key_byte(4 + int64_t(i))));
    }
    data_dictionary.clear();
    const int count = load_data_text(file, false);
    if (count < 0 || static_cast<size_t>(count) < data_dictionary.size())
        std::abort();
    int64_t total = 0;
    for (const auto& [name, content] : data_dictionary) {
        if (name.length() > 255 || content.length() > 0xFFFFFF)
            std::abort();
        total += 4 + name.length() + content.length();
    }
    if (form == 1 && total > static_cast<int64_t>(size))
        std::abort();

    const std::map<str, str> first = data_dictionary;
    str rebuilt;
    if (!build_data_file(first, compress_again, rebuilt))
        std::abort();
    data_dictionary.clear();
    load_data_text(rebuilt, false);
    if (data_dictionary != first)
        std::abort();
    return 0;
}
