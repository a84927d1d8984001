// The str face of big_integer.
#include "crypto/big_integer.h"

big_integer big_integer::from_bytes(const str& bytes)
{
    return from_bytes(bytes.bytes(), static_cast<size_t>(bytes.length()));
}

str big_integer::to_bytes(int min_len) const
{
    std::vector<uint8_t> v = to_byte_vector(min_len > 0 ? static_cast<size_t>(min_len) : 0);
    return str(v.data(), static_cast<int>(v.size()));
}
