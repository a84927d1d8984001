// Splitting chat multipart bodies, and the dial strings a fax may go to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "web/rest_users/chat_messages.h"
#include "web/rest_users/fax_sending.h"

namespace {

std::vector<std::string> parts_of(const std::string& body)
{
    std::vector<std::string> out;
    for (const str& part : split_multipart_body(str(body.c_str()), str("xy")))
        out.emplace_back(part.data(), size_t(part.length()));
    return out;
}

TEST(chat_messages_test, multipart_bodies_split_at_their_delimiters)
{
    struct row {
        const char* body;
        std::vector<std::string> parts;
    } rows[] = {
        {"--xy\r\nA\r\n--xy\r\nB\r\n--xy--\r\n", {"A\r\n", "B\r\n"}},
        // Without the closing delimiter the last part is lost.
        {"--xy\r\nA\r\n--xy\r\nB\r\n", {"A\r\n"}},
        // Text before the first delimiter is a part of its own.
        {"\r\n--xy\r\nA\r\n--xy--", {"\r\n", "A\r\n"}},
        {"no delimiter at all", {}},
        {"", {}},
        {"--xy--", {}},
        {"--xy", {}},
        {"--xy\r\n--xy\r\n--xy--", {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(parts_of(r.body), r.parts) << r.body;
}

TEST(chat_messages_test, a_fax_goes_only_to_a_dial_string)
{
    struct row {
        const char* to;
        bool dialable;
    } rows[] = {
        {"42", true},   {"+4930123", true}, {"*97#", true}, {"", false},      {"+", false},
        {"42>", false}, {"4 2", false},     {"4+2", false}, {"sip:42", false}, {"42@example.com", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_fax_destination(str(r.to)), r.dialable) << r.to;
}

}  // namespace
