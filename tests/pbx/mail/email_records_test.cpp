// The header list that callers fill before an e-mail is composed.
#include <gtest/gtest.h>

#include <string>

#include "pbx/mail/email_records.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::string listed(const email_header_list& headers)
{
    std::string out;
    for (const auto& h : headers)
        out += s(h.name) + "=" + s(h.value) + ";";
    return out;
}

TEST(set_email_header, table)
{
    const struct {
        email_header_list before;
        const char* name;
        const char* value;
        bool replace;
        const char* after;
    } rows[] = {
        {{}, "From", "a@example.com", true, "From=a@example.com;"},
        {{}, "From", "a@example.com", false, "From=a@example.com;"},
        {{{str("from"), str("old@example.com")}}, "From", "new@example.com", true, "from=new@example.com;"},
        {{{str("FROM"), str("old@example.com")}}, "From", "new@example.com", false, "FROM=old@example.com;"},
        {{{str("To"), str("x")}, {str("cc"), str("y")}, {str("Cc"), str("z")}}, "CC", "w", true,
         "To=x;cc=w;Cc=z;"},
        {{{str("To"), str("x")}}, "Subject", "Hi", false, "To=x;Subject=Hi;"},
    };
    for (const auto& r : rows) {
        email_header_list headers = r.before;
        set_email_header(str(r.name), str(r.value), headers, r.replace);
        EXPECT_EQ(listed(headers), r.after) << r.name;
    }
}

TEST(queued_email, a_new_record_is_empty)
{
    const queued_email e;
    EXPECT_EQ(e.row, 0);
    EXPECT_TRUE(e.body.is_empty());
    EXPECT_TRUE(e.addresses.empty());
    EXPECT_TRUE(e.headers.empty());
    EXPECT_EQ(e.attempts, 0);
    EXPECT_EQ(e.domain, 0);
    EXPECT_TRUE(e.recipients.empty());
    EXPECT_FALSE(e.is_loaded());
    const email_attachment a(str("bytes"), str("cid:logo"), str("image/png"));
    EXPECT_EQ(s(a.content), "bytes");
    EXPECT_EQ(s(a.name), "cid:logo");
    EXPECT_EQ(s(a.type), "image/png");
}

} // namespace
