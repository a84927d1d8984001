#include "system/random_ids.h"

#include "core/random.h"

namespace {

str draw(const char* alphabet, uint32_t alphabet_size, int count)
{
    str result;
    result.reserve(count);
    for (int i = 0; i < count; i++)
        result.append_char(alphabet[random_below(alphabet_size)]);
    return result;
}

}  // namespace

str random_token()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    static_assert(sizeof(alphabet) - 1 == 69);
    return draw(alphabet, 69, 16);
}

str random_digits()
{
    return draw("0123456789", 10, 10);
}
