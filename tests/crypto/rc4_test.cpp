#include <gtest/gtest.h>

#include <sstream>

#include "crypto/rc4.h"
#include "test_util.h"

namespace {

bytes crypt(rc4_state& s, const bytes& in)
{
    bytes out(in.size());
    rc4_crypt_bytes(s, in.data(), out.data(), in.size());
    return out;
}

rc4_state keyed(const bytes& key)
{
    rc4_state s;
    rc4_init_bytes(s, key.data(), key.size());
    return s;
}

} // namespace

TEST(rc4, rfc6229_keystreams)
{
    std::ifstream f(test_data("rc4_rfc6229.txt"));
    ASSERT_TRUE(f.good());
    std::string line;
    int checked = 0;
    std::string current_key;
    bytes stream;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string key, expected;
        size_t offset;
        in >> key >> offset >> expected;
        if (key != current_key) {
            rc4_state s = keyed(from_hex(key));
            stream = crypt(s, bytes(4112));
            current_key = key;
        }
        EXPECT_EQ(to_hex(bytes(stream.begin() + static_cast<long>(offset), stream.begin() + static_cast<long>(offset) + 16)),
                  expected)
            << key << " at " << offset;
        checked++;
    }
    EXPECT_EQ(checked, 14 * 18);
}

TEST(rc4, twice_restores_and_pieces_agree)
{
    bytes key = ascii("Key"), data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    rc4_state a = keyed(key), b = keyed(key);
    bytes sealed = crypt(a, data);
    EXPECT_EQ(crypt(b, sealed), data);

    rc4_state whole = keyed(key), pieces = keyed(key);
    bytes one = crypt(whole, data), joined;
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 2 + 1) {
        size_t take = std::min(n, data.size() - at);
        bytes part = crypt(pieces, bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + take)));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, one);
    EXPECT_TRUE(crypt(pieces, {}).empty());
}

TEST(rc4, key_beyond_256_bytes_and_empty_key)
{
    bytes long_key(300);
    for (size_t i = 0; i < long_key.size(); i++)
        long_key[i] = static_cast<uint8_t>(i * 3 + 1);
    rc4_state a = keyed(long_key), b = keyed(bytes(long_key.begin(), long_key.begin() + 256));
    EXPECT_EQ(crypt(a, bytes(64)), crypt(b, bytes(64)));
    rc4_state e = keyed({}), z = keyed({0});
    EXPECT_EQ(crypt(e, bytes(64)), crypt(z, bytes(64)));
}
