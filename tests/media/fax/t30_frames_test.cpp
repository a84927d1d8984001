// T.30 frame helpers: bit order, identities and the DIS listing.
#include <gtest/gtest.h>

#include <string>

#include "media/fax/t30_frames.h"

namespace {

std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(s.bytes()), size_t(s.length()));
}

TEST(t30_frames, bit_reversal)
{
    EXPECT_EQ(reverse_octet_bits(0x01), 0x80);
    EXPECT_EQ(reverse_octet_bits(0xC8), 0x13);
    EXPECT_EQ(reverse_octet_bits(0xFF), 0xFF);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(reverse_octet_bits(reverse_octet_bits(uint8_t(i))), i);
}

TEST(t30_frames, identities)
{
    const str field = encode_identity(str("123"));
    ASSERT_EQ(field.length(), 20);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(field.at(i), 0x04) << i;  // blanks, reversed
    EXPECT_EQ(field.at(17), reverse_octet_bits('3'));
    EXPECT_EQ(field.at(19), 0x8C);  // the digit 1
    EXPECT_EQ(text(decode_identity(field)), "123");
    EXPECT_EQ(text(decode_identity(encode_identity(str("ABCDEFGHIJKLMNOPQRSTUVWXY")))), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(text(decode_identity(str())), "");
}

TEST(t30_frames, dis_listing_of_the_own_dis)
{
    const str dis = t30_dis_frame();
    EXPECT_EQ(text(dis_listing(dis.substr_from(3))),
              "storeAndForward = false\nrealTimeInternetFax = false\nthirdGenerationMobileNetwork = false\n"
              "v8Capabilities = false\noctetsPreferred = false\npolling = false\nreceiverFaxOperation = true\n"
              "dataSignallingRate = 13\nhighResolution = true\ntwoDimensionalCodingCapability = false\n"
              "recordingWidth = 0\nrecordingLengthCapability = 1\nminimumScanLineTime = 7\n");
    // Two octets: the third octet's fields read 0; one octet: no listing.
    const std::string two = text(dis_listing(dis.substr(3, 2)));
    EXPECT_NE(two.find("recordingLengthCapability = 0\nminimumScanLineTime = 0\n"), std::string::npos);
    EXPECT_EQ(text(dis_listing(dis.substr(3, 1))), "");
}

TEST(t30_frames, fixed_frames)
{
    EXPECT_EQ(text(t30_dcs_frame()), std::string("\xFF\xC8\xC1\x00\x60\x1F\x01\x01\x01\x01\x01\x01\x00", 13));
    EXPECT_EQ(text(t30_short_frame(t30_fcf::mcf)), "\xFF\xC8\x31");
    EXPECT_EQ(text(t30_csi_frame(str("1"))).substr(0, 3), "\xFF\xC0\x02");
    EXPECT_EQ(t30_csi_frame(str("1")).length(), 23);
}

}  // namespace
