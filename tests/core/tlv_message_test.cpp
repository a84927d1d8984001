#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/tlv_message.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }

TEST(tlv_message, encoding) {
  EXPECT_EQ(s(tlv_encode(60, str("abc"))), std::string("\x3c\x00\x00\x03" "abc", 7));
  EXPECT_EQ(s(tlv_encode(7, str())), std::string("\x07\x00\x00\x00", 4));
  EXPECT_EQ(s(tlv_encode_int(1, -5)).substr(4), "-5");
  EXPECT_EQ(s(tlv_encode_unsigned(1, 4294967295u)).substr(4), "4294967295");
  EXPECT_EQ(s(tlv_encode_flag(1, false)).substr(4), "false");
  EXPECT_EQ(s(tlv_encode_flag(1, true)).substr(4), "true");
  EXPECT_EQ(s(tlv_encode_cstr(1, "xy")).substr(4), "xy");
  str big(static_cast<unsigned char>('x'), 300);
  std::string e = s(tlv_encode(200, big));
  EXPECT_EQ(e.substr(0, 4), std::string("\xc8\x00\x01\x2c", 4));
  EXPECT_EQ(e.size(), 304u);
  EXPECT_EQ(s(tlv_encode(256 + 9, str("a"))).substr(0, 1), "\x09");  // low 8 bits of the tag
}

// The number, flag and C-string builders give exactly the element that
// tlv_encode makes of the value's text, at every length and sign.
TEST(tlv_message, short_builders_match_the_general_encoder) {
  const struct {
    int64_t value;
    const char* text;
  } ints[] = {{0, "0"},
              {7, "7"},
              {-1, "-1"},
              {1000000, "1000000"},
              {99, "99"},
              {-100, "-100"},
              {65536, "65536"},
              {9999999999, "9999999999"},
              {10000000000, "10000000000"},
              {999999999999999999, "999999999999999999"},
              {1000000000000000000, "1000000000000000000"},
              {INT64_MAX, "9223372036854775807"},
              {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : ints) {
    EXPECT_EQ(s(tlv_encode_int(19, c.value)), s(tlv_encode(19, str(c.text)))) << c.text;
    EXPECT_EQ(s(tlv_encode_int(19, c.value)), s(tlv_encode(19, str(c.value, 1)))) << c.text;
    // The length a group's header is written with before its numbers.
    str appended;
    tlv_append_int(appended, 19, c.value);
    EXPECT_EQ(tlv_element_size(tlv_int_value_length(c.value)), appended.length()) << c.text;
  }
  for (int64_t v : {9, 10, 99, 100, -9, -10, 65535, 65536})
    EXPECT_EQ(tlv_int_value_length(v), static_cast<int>(std::to_string(v).size())) << v;
  const struct {
    uint64_t value;
    const char* text;
  } unsigneds[] = {{0, "0"},
                   {42, "42"},
                   {9999999999999999999u, "9999999999999999999"},
                   {10000000000000000000u, "10000000000000000000"},
                   {UINT64_MAX, "18446744073709551615"}};
  for (const auto& c : unsigneds)
    EXPECT_EQ(s(tlv_encode_unsigned(64, c.value)), s(tlv_encode(64, str(c.text)))) << c.text;
  EXPECT_EQ(s(tlv_encode_flag(5, true)), s(tlv_encode(5, str("true"))));
  EXPECT_EQ(s(tlv_encode_flag(5, false)), s(tlv_encode(5, str("false"))));
  EXPECT_EQ(s(tlv_encode_cstr(9, nullptr)), std::string("\x09\x00\x00\x00", 4));
  EXPECT_EQ(s(tlv_encode_cstr(9, "")), std::string("\x09\x00\x00\x00", 4));
  for (int n : {1, 123, 124, 125, 300, 70000}) {
    const std::string text(static_cast<size_t>(n), 'k');
    EXPECT_EQ(s(tlv_encode_cstr(300, text.c_str())), s(tlv_encode(300, str(text.c_str())))) << n;
  }
}

// Short values are written with their header into the message's new room,
// longer ones into room made for the whole element: both give the header and the bytes, built alone or in
// place after other elements, the value a slice of the message itself
// included.
TEST(tlv_message, elements_of_every_length_built_alone_and_in_place) {
  for (int n : {0, 1, 123, 124, 125, 300, 70000}) {
    std::string text;
    for (int i = 0; i < n; i++) text.push_back(static_cast<char>('a' + i % 26));
    const str value(text.data(), n);
    std::string header = {static_cast<char>(41), static_cast<char>((n >> 16) & 0xFF),
                          static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
    EXPECT_EQ(s(tlv_encode(41, value)), header + text) << n;
    str message("lead");
    tlv_append(message, 41, value);
    EXPECT_EQ(s(message), "lead" + header + text) << n;
    // The value read out of the message it is appended to.
    str own = message.substr(4 + 4, n);
    tlv_append(message, 41, own);
    EXPECT_EQ(s(message), "lead" + header + text + header + text) << n;
    EXPECT_EQ(s(own), text) << n;
    // The message appended to itself, alone in a block that has room and
    // in one that must grow.
    for (int room : {0, 2 * n + 64}) {
      str self(text.data(), n);
      if (room > 0) self.reserve(room);
      tlv_append(self, 41, self);
      EXPECT_EQ(s(self), text + header + text) << n << " " << room;
    }
  }
}

// An element opened in place and closed once its value is appended is the
// element tlv_encode makes of that value, alone in its message or after
// other elements, with values of every length header size; one too long is
// refused and taken off, leaving the message as it was before it.
TEST(tlv_message, element_built_in_place_matches_the_encoded_element) {
  for (int n : {0, 1, 255, 256, 65535, 65536, 70000}) {
    const str value(static_cast<unsigned char>('v'), n);
    for (const char* lead : {"", "lead"}) {
      str message(lead);
      const int at = tlv_open_element(message, 83);
      EXPECT_EQ(at, str(lead).length());
      message.append(value);
      EXPECT_TRUE(tlv_close_element(message, at)) << n;
      EXPECT_EQ(s(message), std::string(lead) + s(tlv_encode(83, value))) << n << " " << lead;
    }
    // Inside a group opened the same way.
    str outer;
    const int group = tlv_open_element(outer, 7);
    const int inner = tlv_open_element(outer, 9);
    outer.append(value);
    EXPECT_TRUE(tlv_close_element(outer, inner));
    EXPECT_TRUE(tlv_close_element(outer, group));
    EXPECT_EQ(s(outer), s(tlv_encode(7, tlv_encode(9, value)))) << n;
  }
  str message("kept");
  const int at = tlv_open_element(message, 83);
  message.append(str(static_cast<unsigned char>('x'), int(tlv_max_value_length) + 1));
  EXPECT_FALSE(tlv_close_element(message, at));
  EXPECT_EQ(s(message), "kept");
  EXPECT_TRUE(tlv_encode(83, str(static_cast<unsigned char>('x'), int(tlv_max_value_length) + 1)).is_empty());
}

// A group of bytes and a number written at once gives the bytes of the
// group built element by element, for addresses of both families, an empty
// one, bytes past the short values, and numbers of every sign and width;
// the bytes may be read out of the message they are appended to.
TEST(tlv_message, bytes_and_number_group_matches_the_group_built_in_steps) {
  const std::string all_bytes[] = {
      std::string(),
      std::string("\x7f\x00\x00\x01", 4),
      std::string("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16),
      std::string(200, 'x'),
  };
  for (const std::string& b : all_bytes) {
    for (int64_t value : {int64_t(0), int64_t(5), int64_t(5060), int64_t(65535), int64_t(-7), int64_t(1234567890123)}) {
      const str bytes(b.data(), static_cast<int>(b.size()));
      str in_steps("lead");
      tlv_append_header(in_steps, 7, tlv_element_size(bytes.length()) + tlv_element_size(tlv_int_value_length(value)));
      tlv_append(in_steps, 4, bytes);
      tlv_append_int(in_steps, 101, value);
      str at_once("lead");
      tlv_append_bytes_int_group(at_once, 7, 4, bytes, 101, value);
      EXPECT_EQ(s(at_once), s(in_steps)) << b.size() << " " << value;
    }
  }
  str message("abcd");
  const str own = message.substr(0, 4);
  tlv_append_bytes_int_group(message, 7, 4, own, 101, 9);
  EXPECT_EQ(s(message), std::string("abcd\x07\x00\x00\x0d\x04\x00\x00\x04" "abcd\x65\x00\x00\x01" "9", 4 + 4 + 4 + 4 + 4 + 1));
}

// A group read in place inside its message yields the elements a reader of
// the group alone yields, at the same places shifted by the group's start,
// for whole groups and for every group cut short inside a header or a
// value.
TEST(tlv_message, group_reader_reads_as_a_reader_of_the_group_alone) {
  str group = tlv_encode(4, str("\x7f\x00\x00\x01"));
  group.append(tlv_encode_int(101, 5060));
  group.append(tlv_encode(9, str()));
  for (int cut = 0; cut <= group.length(); cut++) {
    const str alone = group.left(cut);
    str message("lead");
    message.append(alone);
    message.append(str("tail"));
    tlv_reader reader(alone);
    tlv_group_reader in_place(message.bytes(), 4, cut);
    int tag_a = 0, at_a = 0, length_a = 0, tag_b = 0, at_b = 0, length_b = 0;
    for (;;) {
      const bool more_a = reader.next_span(tag_a, at_a, length_a);
      const bool more_b = in_place.next_span(tag_b, at_b, length_b);
      ASSERT_EQ(more_b, more_a) << cut;
      if (!more_a) break;
      EXPECT_EQ(tag_b, tag_a) << cut;
      EXPECT_EQ(length_b, length_a) << cut;
      EXPECT_EQ(at_b, at_a + 4) << cut;
    }
  }
}

TEST(tlv_message, decoding) {
  str message = tlv_encode(200, str("first"));
  message.append(tlv_encode(3, tlv_encode(4, str("inner"))));
  int tag = 0;
  str value;
  ASSERT_TRUE(tlv_decode_next(message, tag, value));
  EXPECT_EQ(tag, 200);
  EXPECT_EQ(s(value), "first");
  ASSERT_TRUE(tlv_decode_next(message, tag, value));
  EXPECT_EQ(tag, 3);
  str inner = value;
  ASSERT_TRUE(tlv_decode_next(inner, tag, value));
  EXPECT_EQ(tag, 4);
  EXPECT_EQ(s(value), "inner");
  EXPECT_FALSE(tlv_decode_next(message, tag, value));
  EXPECT_TRUE(message.is_empty());
  EXPECT_EQ(tag, 4);  // untouched at the end
}

TEST(tlv_message, truncated_and_short) {
  struct row {
    std::string bytes;
    int tag;
    std::string value;
  } rows[] = {
      {std::string("\x05\x00\x00\x0a" "abc", 7), 5, "abc"},  // length past the end: cut
      {std::string("\x05\x00", 2), 5, ""},                   // shorter than the header
      {std::string("\x05", 1), 5, ""},
      {std::string("\x05\xff\xff\xff" "x", 5), 5, "x"},
  };
  for (const auto& r : rows) {
    str message(r.bytes.data(), static_cast<int>(r.bytes.size()));
    int tag = -1;
    str value;
    ASSERT_TRUE(tlv_decode_next(message, tag, value));
    EXPECT_EQ(tag, r.tag);
    EXPECT_EQ(s(value), r.value);
    EXPECT_TRUE(message.is_empty());
    EXPECT_FALSE(tlv_decode_next(message, tag, value));
  }
}

TEST(tlv_message, reader_yields_what_decode_next_takes_off)
{
    str whole = tlv_encode(7, str("seven"));
    whole.append(tlv_encode(0, str()));
    whole.append(tlv_encode(255, tlv_encode(1, str("inner"))));
    const std::vector<std::string> messages = {
        s(whole),
        std::string("\x05\x00\x00\x0a" "abc", 7),
        std::string("\x05\x00", 2),
        std::string("\x05", 1),
        s(whole) + std::string("\x09\x00\x00\x03" "ab", 6),   // the last element cut short
        s(whole) + std::string("\x09\x00", 2),
        std::string("\x09\x00\x00\x03", 4),                 // a header and no value
        std::string("\x06\x00\x00\x02" "ab", 6),             // a value that ends the message
        std::string("\x06\x00\x00\x02" "abc", 7),            // one byte of a header after it
        std::string(),
    };
    for (const std::string& bytes : messages) {
        const str message(bytes.data(), static_cast<int>(bytes.size()));
        str rest = message;
        tlv_reader reader(message);
        int expected_tag = -1;
        str expected;
        int tag = -1;
        str value;
        int elements = 0;
        while (tlv_decode_next(rest, expected_tag, expected)) {
            ASSERT_TRUE(reader.next(tag, value)) << elements;
            EXPECT_EQ(tag, expected_tag);
            EXPECT_EQ(s(value), s(expected));
            elements++;
        }
        EXPECT_FALSE(reader.next(tag, value));
        EXPECT_FALSE(reader.next(tag, value));
    }
}

// Numbers read from an element's bytes in place: blanks around, one minus,
// ten digits at most and the 32-bit range; anything else leaves the output.
TEST(tlv_message, integers_read_from_the_bytes_of_an_element) {
  const struct {
    const char* text;
    bool valid;
    int value;
  } cases[] = {
      {"0", true, 0},
      {"65536", true, 65536},
      {"-512", true, -512},
      {" \t4\t ", true, 4},
      {"-0", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"12345678901", false, 0},
      {"0000000001", true, 1},
      {"00000000001", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"--5", false, 0},
      {"+5", false, 0},
      {"- 5", false, 0},
      {"5 5", false, 0},
      {"lots", false, 0},
      {"4\r", false, 0},
  };
  for (const auto& c : cases) {
    // The value inside a message, between other bytes, as a reader finds it.
    str message("xy");
    tlv_append(message, 81, str(c.text));
    message.append(str("99"));
    tlv_reader reader(message.substr_from(2));
    int tag = 0, at = 0, length = 0;
    ASSERT_TRUE(reader.next_span(tag, at, length)) << c.text;
    int value = -77;
    EXPECT_EQ(tlv_value_int(reader.value_bytes() + at, length, value), c.valid) << c.text;
    EXPECT_EQ(value, c.valid ? c.value : -77) << c.text;
  }
}

}  // namespace
