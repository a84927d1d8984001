#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "net/mail/mime.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }

TEST(mime_split_parts, table) {
  struct row {
    const char* body;
    const char* boundary;
    std::vector<std::string> parts;
  } rows[] = {
      {"pre\r\n--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nepilogue", "b", {"pre\r\n", "one\r\n", "two\r\n"}},
      {"--b\r\nonly\r\n--b--", "b", {"only\r\n"}},
      {"no delimiter at all", "b", {}},
      {"--b\r\n--b\r\nx--b", "b", {"x"}},
      {"--b\r\ntrailing text", "b", {}},
      {"", "b", {}},
  };
  for (const auto& r : rows) {
    auto parts = mime_split_parts(str(r.body), str(r.boundary));
    ASSERT_EQ(parts.size(), r.parts.size()) << r.body;
    for (size_t i = 0; i < parts.size(); i++) EXPECT_EQ(s(parts[i]), r.parts[i]) << r.body;
  }
}

TEST(mime_new_boundary, form) {
  str a = mime_new_boundary();
  str b = mime_new_boundary();
  ASSERT_EQ(a.length(), 28);
  EXPECT_EQ(s(a).substr(0, 2), "b-");
  for (char c : s(a).substr(2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
  EXPECT_NE(s(a), s(b));
}

}  // namespace

namespace {

TEST(header_needs_encoding, table)
{
    const struct {
        const char* value;
        bool needs;
    } rows[] = {
        {"Plain subject", false}, {"", false}, {"tab\there", true}, {"line\r\nBcc: x@y", true},
        {"caf\xc3\xa9", true},    {"~", false}, {"\x7f", true},     {"a =? b", true},
        {"a = ? b", false},       {"ends with =", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(header_needs_encoding(str(r.value)), r.needs) << r.value;
}

// RFC 2047 Q encoding: the examples of its section 8 in UTF-8, and the
// line-length switch at 71 bytes.
TEST(encode_header_line, table)
{
    const std::string seventy(70 - 7, 'x'); // "Subject" ":" and 63 bytes = 71
    const struct {
        const char* name;
        std::string value;
        const char* line;
    } rows[] = {
        {"Subject", "Hello", "Subject:Hello"},
        {"Subject", seventy, nullptr},
        {"To", "Keld J\xc3\xb8rn Simonsen <keld@example.com>",
         "To: =?UTF-8?Q?Keld_J=C3=B8rn_Simonsen_<keld@example.com>?="},
        {"Subject", "a_b=c?d", "Subject:a_b=c?d"},
        {"Subject", "=?x?= and_ more", "Subject: =?UTF-8?Q?=3D=3Fx=3F=3D_and=5F_more?="},
        {"Subject", "one\r\nBcc: victim@example.com", "Subject: =?UTF-8?Q?one=0D=0ABcc:_victim@example.com?="},
        {"X", "\x7f\x80", "X: =?UTF-8?Q?=7F=80?="},
    };
    for (const auto& r : rows) {
        const str line = encode_header_line(str(r.name), str(r.value.c_str()));
        if (r.line)
            EXPECT_EQ(s(line), r.line) << r.value;
        else
            EXPECT_EQ(s(line), std::string(r.name) + ":" + r.value);
    }
    // One byte more than 71 switches to the encoded form.
    const str longer = encode_header_line(str("Subject"), str((seventy + "y").c_str()));
    EXPECT_EQ(s(longer).substr(0, 19), "Subject: =?UTF-8?Q?");
}

// An address header keeps its address readable: a display name that needs
// encoding becomes words of its own (with the characters special in
// addresses encoded), a plain one with such a character is quoted, and
// whatever is no single name-and-address is encoded as any header.
TEST(encode_address_header_line, table)
{
    const struct {
        const char* name;
        const char* value;
        const char* line;
    } rows[] = {
        {"To", "J\xc3\xb6rg M\xc3\xbcller<ops@example.com>", "To: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <ops@example.com>"},
        {"from", "M\xc3\xbcller, J\xc3\xb6rg (Sales)<a@example.com>",
         "from: =?UTF-8?Q?M=C3=BCller=2C_J=C3=B6rg_=28Sales=29?= <a@example.com>"},
        {"From", "PBX, Inc.<pbx@example.com>", "From:\"PBX, Inc.\"<pbx@example.com>"},
        {"Reply-To", "Say \"hi\" \\ me<a@example.com>", "Reply-To:\"Say \\\"hi\\\" \\\\ me\"<a@example.com>"},
        {"To", "Ann Lee<ann@example.com>", "To:Ann Lee<ann@example.com>"},
        // A bracket in the name: the name is quoted, the address stays its own.
        {"To", "Smith <Sales><ann@example.com>", "To:\"Smith <Sales>\"<ann@example.com>"},
        {"To", "\"Smith <Sales>\"<ann@example.com>", "To:\"Smith <Sales>\"<ann@example.com>"},
        {"To", "\"Lee, Ann\" <ann@example.com>", "To:\"Lee, Ann\" <ann@example.com>"},
        {"To", "Annabelle Leonora Lee-Montgomery Smith<annabelle.lee-montgomery@example.com>",
         "To:Annabelle Leonora Lee-Montgomery Smith<annabelle.lee-montgomery@example.com>"},
        {"To", "<ann@example.com>", "To:<ann@example.com>"},
        {"To", "ann@example.com", "To:ann@example.com"},
        {"Subject", "PBX, Inc.<pbx@example.com>", "Subject:PBX, Inc.<pbx@example.com>"},
        // A line break in the name never leaves the header.
        {"To", "Ann\r\nBcc: x@example.com<ann@example.com>", "To: =?UTF-8?Q?Ann=0D=0ABcc=3A_x=40example=2Ecom?= <ann@example.com>"},
        // Nor one in the address: the whole value is encoded then.
        {"To", "\xc3\xa9<a\r\nb@example.com>", "To: =?UTF-8?Q?=C3=A9<a=0D=0Ab@example.com>?="},
    };
    for (const auto& r : rows)
        EXPECT_EQ(s(encode_address_header_line(str(r.name), str(r.value))), r.line) << r.value;

    // A mail reader finds the address and the whole name of a long one
    // folded into several words.
    std::string name;
    for (int i = 0; i < 30; i++)
        name += "\xc3\xa9";
    const std::string line = s(encode_address_header_line(str("To"), str((name + "<ops@example.com>").c_str())));
    size_t start = 0;
    while (start < line.size()) {
        const size_t end = std::min(line.find("\r\n", start), line.size());
        EXPECT_LE(end - start, 78u) << line;
        start = end + 2;
    }
    // (Python's address parser puts a blank between two encoded words of a
    // name, which RFC 2047 6.2 drops: the name is decoded as words here.)
    FILE* python = popen(("python3 -c 'import sys,email.parser,email.policy,email.header\n"
                          "t=sys.stdin.read()\n"
                          "m=email.parser.Parser(policy=email.policy.default).parsestr(t+\"\\n\\n\")\n"
                          "n=str(email.header.make_header(email.header.decode_header(t[3:t.index(\"<\")].strip())))\n"
                          "print(n+\"|\"+m[\"To\"].addresses[0].addr_spec)' "
                          "<<'END'\n" + line + "\nEND").c_str(), "r");
    ASSERT_NE(python, nullptr);
    char out[512] = {};
    const size_t n = fread(out, 1, sizeof out - 1, python);
    pclose(python);
    EXPECT_EQ(std::string(out, n), name + "|ops@example.com\n") << line;
}

TEST(encode_header_line, long_values_fold_into_whole_character_words)
{
    std::string value;
    for (int i = 0; i < 60; i++)
        value += "\xc3\xa9 "; // "é "
    const std::string line = s(encode_header_line(str("Subject"), str(value.c_str())));
    // Every physical line stays within 76 bytes and every word is closed.
    size_t start = 0;
    std::string decoded;
    while (start < line.size()) {
        size_t end = line.find("\r\n", start);
        if (end == std::string::npos)
            end = line.size();
        const std::string physical = line.substr(start, end - start);
        EXPECT_LE(physical.size(), 76u) << physical;
        const size_t open = physical.find("=?UTF-8?Q?");
        ASSERT_NE(open, std::string::npos) << physical;
        ASSERT_EQ(physical.substr(physical.size() - 2), "?=") << physical;
        const std::string word = physical.substr(open + 10, physical.size() - open - 12);
        // A word never begins with a continuation byte.
        EXPECT_NE(word.substr(0, 4), "=A9") << physical;
        for (size_t i = 0; i < word.size(); i++) {
            if (word[i] == '_')
                decoded += ' ';
            else if (word[i] == '=') {
                decoded += char(std::stoi(word.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                decoded += word[i];
        }
        start = end + 2;
    }
    EXPECT_EQ(decoded, value);
    EXPECT_NE(line.find("?=\r\n =?UTF-8?Q?"), std::string::npos);
}

TEST(mime_builders, multipart_body)
{
    str body;
    mime_add_header(body, str("MIME-Version"), str("1.0"));
    mime_add_boundary(body, str("b-1"));
    mime_add_part(body, str("text/plain"), str("one\n..two\r\n.three\rfour\n"), true);
    mime_add_boundary(body, str("b-1"));
    mime_add_part(body, str("application/octet-stream"), str("AAEC\r\nAwQF\r\n"), false);
    mime_add_final_boundary(body, str("b-1"));
    EXPECT_EQ(s(body), "MIME-Version: 1.0\r\n"
                       "--b-1\r\n"
                       "Content-Type: text/plain\r\n\r\n"
                       "one\r\n...two\r\n..three\r\nfour\r\n\r\n"
                       "--b-1\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n"
                       "AAEC\r\nAwQF\r\n\r\n"
                       "--b-1--\r\n");
    // What was built splits back into its parts.
    const auto parts = mime_split_parts(body, str("b-1"));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(s(parts[0]), "MIME-Version: 1.0\r\n");
    EXPECT_EQ(s(parts[2]), "Content-Type: application/octet-stream\r\n\r\nAAEC\r\nAwQF\r\n\r\n");
}

TEST(mime_builders, base64_lines_in_line_mode_are_written_unchanged)
{
    str body;
    mime_add_part(body, str("image/png"), str("iVBORw0KGgo=\nAAAA"), true);
    EXPECT_EQ(s(body), "Content-Type: image/png\r\n\r\niVBORw0KGgo=\r\nAAAA\r\n\r\n");
}

} // namespace
