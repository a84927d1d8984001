#include "crypto/secret_compare.h"

bool secrets_equal(const str& a, const str& b)
{
    // The bytes are taken once: a str's data() is a call of its own, and
    // this loop runs for every digest checked. Every byte is still read,
    // whatever differs, so that the time tells nothing.
    const unsigned char* x = a.bytes();
    const unsigned char* y = b.bytes();
    const int an = a.length();
    const int bn = b.length();
    const int n = an > bn ? an : bn;
    unsigned diff = unsigned(an ^ bn);
    for (int i = 0; i < n; i++) {
        const unsigned char u = i < an ? x[i] : 0;
        const unsigned char v = i < bn ? y[i] : 0;
        diff |= unsigned(u ^ v);
    }
    return diff == 0;
}
