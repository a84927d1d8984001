#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "crypto/hash.h"
#include "crypto/p256.h"
#include "test_util.h"

namespace {

// SubjectPublicKeyInfo of a P-256 key up to the point (RFC 5480).
const std::string spki_prefix = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
const std::string n_hex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string p_hex = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const std::string gx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string gy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

std::map<std::string, std::string> read_fields(const std::string& name)
{
    std::map<std::string, std::string> f;
    std::ifstream in(test_data(name));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        std::string k, v;
        l >> k >> v;
        f[k] = v;
    }
    return f;
}

big_integer int_of(const std::string& hex)
{
    bytes b = from_hex(hex);
    return big_integer::from_bytes(b.data(), b.size());
}

bytes public_bytes(const p256_key& k)
{
    bytes b(65);
    k.public_key_bytes(b.data());
    return b;
}

bytes sha256_of(const bytes& data)
{
    bytes h(32);
    sha256_bytes(data.data(), data.size(), h.data());
    return h;
}

bool verify_der(const bytes& pub, const bytes& hash, const bytes& der)
{
    big_integer r, s;
    if (!ecdsa_parse_der(der.data(), der.size(), r, s))
        return false;
    return ecdsa_verify_raw(pub.data(), pub.size(), hash.data(), hash.size(), r, s);
}

bytes sign_der(const big_integer& d, const bytes& hash)
{
    big_integer r, s;
    ecdsa_sign_raw(d, hash.data(), hash.size(), r, s);
    return ecdsa_der_signature(r, s);
}

} // namespace

TEST(p256, generated_keys_agree_on_the_secret)
{
    p256_key a, b;
    ASSERT_TRUE(a.generate());
    ASSERT_TRUE(b.generate());
    bytes pa = public_bytes(a), pb = public_bytes(b);
    EXPECT_EQ(pa[0], 4);
    EXPECT_TRUE(p256_valid_public_key(pa.data(), pa.size()));
    EXPECT_TRUE(p256_is_on_curve(a, a.public_key));
    uint8_t s1[32], s2[32];
    ASSERT_TRUE(a.shared_secret_bytes(pb.data(), pb.size(), s1));
    ASSERT_TRUE(b.shared_secret_bytes(pa.data(), pa.size(), s2));
    EXPECT_EQ(to_hex(s1, 32), to_hex(s2, 32));
    EXPECT_FALSE(a.private_key.is_zero());
    EXPECT_LT(a.private_key, int_of(n_hex));
}

TEST(p256, ecdh_agrees_with_openssl)
{
    auto fields = read_fields("ec_p256.txt");
    bytes their_public = from_hex(fields["public"]);
    p256_key ours;
    ASSERT_TRUE(ours.generate());
    temp_dir dir;
    write_file(dir.file("ours.der"), from_hex(spki_prefix + to_hex(public_bytes(ours))));
    int status = 0;
    run_command("openssl pkeyutl -derive -inkey " + test_data("ec_p256.pem") + " -peerform DER -peerkey " +
                    dir.file("ours.der") + " -out " + dir.file("secret"),
                &status);
    ASSERT_EQ(status, 0);
    uint8_t secret[32];
    ASSERT_TRUE(ours.shared_secret_bytes(their_public.data(), their_public.size(), secret));
    EXPECT_EQ(to_hex(secret, 32), to_hex(read_file_bytes(dir.file("secret"))));

    // Their private scalar times G is their public key.
    p256_key theirs;
    theirs.curve.load();
    p256_point g = theirs.curve.generator;
    p256_point q = p256_scalar_multiply(theirs, int_of(fields["d"]), g);
    uint8_t x[32], y[32];
    q.x.to_bytes(x);
    q.y.to_bytes(y);
    EXPECT_EQ("04" + to_hex(x, 32) + to_hex(y, 32), fields["public"]);
}

TEST(p256, ecdsa_verifies_with_openssl_both_ways)
{
    auto fields = read_fields("ec_p256.txt");
    bytes pub = from_hex(fields["public"]);
    big_integer d = int_of(fields["d"]);
    bytes message = ascii("a message to sign");
    bytes hash = sha256_of(message);
    temp_dir dir;
    write_file(dir.file("message"), message);

    bytes ours = sign_der(d, hash);
    EXPECT_TRUE(verify_der(pub, hash, ours));
    write_file(dir.file("ours.sig"), ours);
    int status = 0;
    std::string out = run_command("openssl dgst -sha256 -verify " + test_data("ec_p256_public.pem") + " -signature " +
                                      dir.file("ours.sig") + " " + dir.file("message") + " 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;

    run_command("openssl dgst -sha256 -sign " + test_data("ec_p256.pem") + " -out " + dir.file("theirs.sig") + " " +
                    dir.file("message"),
                &status);
    ASSERT_EQ(status, 0);
    bytes theirs = read_file_bytes(dir.file("theirs.sig"));
    EXPECT_TRUE(verify_der(pub, hash, theirs));
    bytes other = hash;
    other[31] ^= 1;
    EXPECT_FALSE(verify_der(pub, other, theirs));
}

TEST(p256, signatures_out_of_range_or_malformed_are_refused)
{
    p256_key k;
    ASSERT_TRUE(k.generate());
    bytes pub = public_bytes(k);
    bytes hash = sha256_of(ascii("x"));
    big_integer r, s;
    ecdsa_sign_raw(k.private_key, hash.data(), hash.size(), r, s);
    ASSERT_TRUE(ecdsa_verify_raw(pub.data(), pub.size(), hash.data(), hash.size(), r, s));
    big_integer n = int_of(n_hex);
    EXPECT_FALSE(ecdsa_verify_raw(pub.data(), pub.size(), hash.data(), hash.size(), r, s + n));
    EXPECT_FALSE(ecdsa_verify_raw(pub.data(), pub.size(), hash.data(), hash.size(), r + n, s));
    EXPECT_FALSE(ecdsa_verify_raw(pub.data(), pub.size(), hash.data(), hash.size(), big_integer_zero, s));
    EXPECT_FALSE(ecdsa_verify_raw(pub.data(), pub.size(), hash.data(), hash.size(), r, big_integer_zero));

    bytes der = ecdsa_der_signature(r, s);
    bytes bad = der;
    bad[0] = 0x31;
    EXPECT_FALSE(verify_der(pub, hash, bad));
    for (size_t cut = 0; cut < der.size(); cut++)
        EXPECT_FALSE(verify_der(pub, hash, bytes(der.begin(), der.begin() + static_cast<long>(cut)))) << cut;

    // A public key off the curve, with a coordinate at p, or not 65 bytes.
    bytes off = pub;
    off[64] ^= 1;
    EXPECT_FALSE(ecdsa_verify_raw(off.data(), off.size(), hash.data(), hash.size(), r, s));
    bytes at_p = from_hex("04" + p_hex + gy);
    EXPECT_FALSE(p256_valid_public_key(at_p.data(), at_p.size()));
    EXPECT_FALSE(p256_valid_public_key(pub.data(), 64));
    uint8_t secret[32];
    EXPECT_FALSE(k.shared_secret_bytes(off.data(), off.size(), secret));
    EXPECT_FALSE(k.shared_secret_bytes(at_p.data(), at_p.size(), secret));
}

// A signature's DER pieces: 30 L 02 Lr r 02 Ls s from the raw integer bytes.
static bytes der_of(const bytes& r, const bytes& s, int sequence_delta = 0)
{
    bytes out = {0x30, static_cast<uint8_t>(4 + r.size() + s.size() + sequence_delta), 0x02,
                 static_cast<uint8_t>(r.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(p256, malleated_der_signatures_are_refused)
{
    // OpenSSL signs; every altered encoding of the same (r, s) must fail,
    // since a loose reader would accept several byte strings per signature.
    auto fields = read_fields("ec_p256.txt");
    bytes pub = from_hex(fields["public"]);
    bytes message = ascii("malleability");
    bytes hash = sha256_of(message);
    temp_dir dir;
    write_file(dir.file("message"), message);
    big_integer n = int_of(n_hex);
    for (int round = 0; round < 8; round++) {
        int status = 0;
        run_command("openssl dgst -sha256 -sign " + test_data("ec_p256.pem") + " -out " + dir.file("sig") + " " +
                        dir.file("message"),
                    &status);
        ASSERT_EQ(status, 0);
        bytes der = read_file_bytes(dir.file("sig"));
        ASSERT_TRUE(verify_der(pub, hash, der)) << to_hex(der);
        big_integer r, s;
        ASSERT_TRUE(ecdsa_parse_der(der.data(), der.size(), r, s));
        bytes rb = r.to_byte_vector(0), sb = s.to_byte_vector(0);
        bytes r_der = rb, s_der = sb;
        if (r_der[0] & 0x80)
            r_der.insert(r_der.begin(), 0);
        if (s_der[0] & 0x80)
            s_der.insert(s_der.begin(), 0);
        ASSERT_EQ(to_hex(der_of(r_der, s_der)), to_hex(der));

        bytes zero_r = r_der, zero_s = s_der;
        zero_r.insert(zero_r.begin(), 0);
        zero_s.insert(zero_s.begin(), 0);
        bytes trailing = der;
        trailing.push_back(0);
        bytes trailing_counted = trailing;
        trailing_counted[1]++;
        struct {
            const char* what;
            bytes der;
        } cases[] = {
            {"a byte after the signature", trailing},
            {"a byte inside the sequence after s", trailing_counted},
            {"a leading zero on r", der_of(zero_r, s_der)},
            {"a leading zero on s", der_of(r_der, zero_s)},
            {"a sequence length one too long", der_of(r_der, s_der, 1)},
            {"a sequence length one too short", der_of(r_der, s_der, -1)},
            {"a long-form sequence length", [&] {
                 bytes b = der;
                 b.insert(b.begin() + 1, 0x81);
                 return b;
             }()},
        };
        for (const auto& c : cases)
            EXPECT_FALSE(verify_der(pub, hash, c.der)) << c.what << " " << to_hex(c.der);
        // s - n in two's complement is congruent to s: a reader that takes
        // the sign and reduces would accept it.
        bytes negative(33);
        ((big_integer_one << 264) + s - n).to_bytes_fixed(negative.data(), negative.size());
        EXPECT_FALSE(verify_der(pub, hash, der_of(r_der, negative))) << "a negative s";
        // Without its 00 pad a high integer reads as negative.
        if (sb[0] & 0x80) {
            EXPECT_FALSE(verify_der(pub, hash, der_of(r_der, sb))) << "s without its pad";
        }
        if (rb[0] & 0x80) {
            EXPECT_FALSE(verify_der(pub, hash, der_of(rb, s_der))) << "r without its pad";
        }
    }
    // The minimal forms of small values stay readable: 00 before a high byte.
    big_integer r, s;
    bytes small = from_hex("3006020100020180");
    EXPECT_FALSE(ecdsa_parse_der(small.data(), small.size(), r, s));
    small = from_hex("300702017f02020080");
    ASSERT_TRUE(ecdsa_parse_der(small.data(), small.size(), r, s));
    EXPECT_EQ(to_hex(s.to_byte_vector(0)), "80");
}

TEST(p256, der_encoding_pads_high_integers)
{
    bytes r_high = from_hex("80" + std::string(62, '1')), s_low = from_hex("01");
    bytes der = ecdsa_der_signature(big_integer::from_bytes(r_high.data(), r_high.size()),
                                    big_integer::from_bytes(s_low.data(), s_low.size()));
    EXPECT_EQ(to_hex(der), "3026022100" + to_hex(r_high) + "020101");
    big_integer r, s;
    ASSERT_TRUE(ecdsa_parse_der(der.data(), der.size(), r, s));
    EXPECT_EQ(to_hex(r.to_byte_vector(0)), to_hex(r_high));
}

TEST(p256, scalar_edges_and_curve_membership)
{
    p256_key k;
    k.curve.load();
    p256_point g = k.curve.generator;
    EXPECT_TRUE(p256_is_on_curve(k, g));
    p256_point bumped = g;
    uint8_t y[32];
    g.y.to_bytes(y);
    y[31] += 1;
    bumped.y = p256_element::from_bytes(y);
    EXPECT_FALSE(p256_is_on_curve(k, bumped));

    p256_point one = p256_scalar_multiply(k, big_integer(1), g);
    EXPECT_TRUE(one.x.equal(g.x) && one.y.equal(g.y));
    EXPECT_TRUE(p256_scalar_multiply(k, int_of(n_hex), g).is_infinity());
    EXPECT_TRUE(p256_scalar_multiply(k, big_integer_zero, g).is_infinity());

    // 2G by doubling, by addition of G to itself, and by the generator table.
    p256_point two = p256_to_affine(k, p256_point_double(k, g));
    p256_point sum = p256_to_affine(k, p256_point_add(k, g, g));
    p256_point table = p256_scalar_multiply(k, big_integer(2), g);
    EXPECT_TRUE(two.x.equal(sum.x) && two.y.equal(sum.y));
    EXPECT_TRUE(two.x.equal(table.x) && two.y.equal(table.y));
    // n-1 times G is -G: same x.
    p256_point minus = p256_scalar_multiply(k, int_of(n_hex) - big_integer_one, g);
    EXPECT_TRUE(minus.x.equal(g.x));
    EXPECT_FALSE(minus.y.equal(g.y));

    // A point from bytes ignores the first byte.
    bytes b = from_hex("02" + gx + gy);
    p256_point from = p256_point_from_raw(b.data(), b.size());
    EXPECT_TRUE(from.x.equal(g.x) && from.y.equal(g.y));
}

TEST(p256, constant_time_multiplications_agree_with_the_plain_formulas)
{
    // The private-key multiplications take no shortcut on zero digits and
    // resolve additions at infinity by mask; scalars with leading, inner
    // and trailing zero nibbles, the smallest and the largest must all give
    // what plain additions and the comb table give.
    p256_key k;
    k.curve.load();
    p256_point g = k.curve.generator;
    // G in Jacobian form with Z = 2, which takes the general-point path.
    p256_point g2 = g;
    p256_element two = p256_element::from_int(2), four = p256_element::from_int(4),
                 eight = p256_element::from_int(8);
    auto times = [](const p256_element& a, const p256_element& b) {
        big_integer p = int_of(p_hex);
        return p256_element::from_big_integer((a.to_big_integer() * b.to_big_integer()) % p);
    };
    g2.x = times(g.x, four);
    g2.y = times(g.y, eight);
    g2.z = two;
    big_integer n = int_of(n_hex);
    std::vector<big_integer> scalars = {big_integer(1),
                                        big_integer(2),
                                        big_integer(15),
                                        big_integer(16),
                                        big_integer(17),
                                        big_integer(0x100),
                                        big_integer_one << 252,
                                        (big_integer_one << 255) + big_integer(1),
                                        n - big_integer_one,
                                        n - big_integer(16),
                                        int_of("00000000000000000000000000000000ffffffffffffffff0000000000000001")};
    // Small multiples by repeated addition.
    p256_point sum = g;
    for (int i = 2; i <= 17; i++) {
        sum = p256_to_affine(k, p256_point_add(k, sum, g));
        p256_point a = p256_scalar_multiply(k, big_integer(i), g);
        p256_point b = p256_scalar_multiply(k, big_integer(i), g2);
        EXPECT_TRUE(a.x.equal(sum.x) && a.y.equal(sum.y)) << i;
        EXPECT_TRUE(b.x.equal(sum.x) && b.y.equal(sum.y)) << i;
    }
    for (const big_integer& s : scalars) {
        p256_point a = p256_scalar_multiply(k, s, g);
        p256_point b = p256_scalar_multiply(k, s, g2);
        ASSERT_FALSE(a.is_infinity());
        EXPECT_TRUE(a.x.equal(b.x) && a.y.equal(b.y)) << to_hex(s.to_byte_vector(32));
        // (n - s) G is the negation: same x.
        p256_point c = p256_scalar_multiply(k, n - s, g);
        EXPECT_TRUE(c.x.equal(a.x) && !c.y.equal(a.y)) << to_hex(s.to_byte_vector(32));
    }
    EXPECT_TRUE(p256_scalar_multiply(k, n, g2).is_infinity());

    // Signatures made with the constant-time nonce multiplication and the
    // arithmetic modulo n verify with the plain path, for keys at the edges.
    bytes hash = sha256_of(ascii("edges"));
    for (const big_integer& d : scalars) {
        p256_point q = p256_scalar_multiply(k, d, g);
        bytes pub(65);
        pub[0] = 4;
        q.x.to_bytes(pub.data() + 1);
        q.y.to_bytes(pub.data() + 33);
        EXPECT_TRUE(verify_der(pub, hash, sign_der(d, hash))) << to_hex(d.to_byte_vector(32));
    }
}
