#include "crypto/secret_compare.h"

bool secrets_equal(const str& a, const str& b)
{
    const int n = a.length() > b.length() ? a.length() : b.length();
    unsigned diff = unsigned(a.length() ^ b.length());
    for (int i = 0; i < n; i++) {
        const unsigned char x = i < a.length() ? static_cast<unsigned char>(a.data()[i]) : 0;
        const unsigned char y = i < b.length() ? static_cast<unsigned char>(b.data()[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}
