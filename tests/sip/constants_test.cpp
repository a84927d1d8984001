#include <gtest/gtest.h>

#include "sip/constants.h"
#include "sip/message.h"
#include "sip/sip_transport.h"
#include "sip_test_util.h"

namespace {

TEST(sip_text, case_exact_rows) {
  EXPECT_EQ(std_of(sip_text::reason_ok), "Ok");
  EXPECT_EQ(std_of(sip_text::header_call_id), "Call-Id");
  EXPECT_EQ(sip_text::mark_backslash.length(), 1);
  EXPECT_EQ(std_of(sip_text::mark_backslash), "\\");
  EXPECT_EQ(std_of(sip_text::answer_braces), "{}");
  EXPECT_EQ(std_of(sip_text::srtp_aes_cm_128_hmac_sha1_0), "AES_CM_128_HMAC_SHA1_0");
  EXPECT_EQ(std_of(sip_text::srtp_aes_cm_128_hmac_sha1_32), "AES_CM_128_HMAC_SHA1_32");
  EXPECT_EQ(std_of(sip_text::srtp_aes_cm_128_hmac_sha1_80), "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(std_of(sip_text::anonymous_from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
  EXPECT_EQ(std_of(sip_text::type_text_plain_ascii), "text/plain;charset=\"us-ascii\"");
  EXPECT_EQ(std_of(sip_text::web_selected), " selected=\"selected\"");
  EXPECT_EQ(std_of(sip_text::audio_a_bi_press_7), "$a/bi_press_7.wav");
  // A text in two groups is two constants with the same text.
  EXPECT_EQ(std_of(sip_text::feature_always), std_of(sip_text::cond_always));
  EXPECT_NE(&sip_text::feature_always, &sip_text::cond_always);
  EXPECT_EQ(std_of(sip_names::sip_version), "SIP/2.0");
  EXPECT_EQ(std_of(sip_names::register_), "REGISTER");
}

TEST(sip_transport, conversions) {
  EXPECT_EQ(sip_transport::from_text(str("UDP")).kind, 1);
  EXPECT_EQ(sip_transport::from_text(str("Tcp")).kind, 2);
  EXPECT_EQ(sip_transport::from_text(str("tls")).kind, 3);
  EXPECT_EQ(sip_transport::from_text(str("ws")).kind, 0);
  EXPECT_EQ(std_of(sip_transport(3).name()), "tls");
  EXPECT_EQ(std_of(sip_transport().name()), "");
  EXPECT_TRUE(sip_transport(1).is_udp());
  EXPECT_FALSE(sip_transport().is_set());
  EXPECT_TRUE(sip_transport(2) == sip_transport::from_text(str("tcp")));
}

}  // namespace
