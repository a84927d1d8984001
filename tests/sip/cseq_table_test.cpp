// The CSeq table: each dialog key (the Call-ID, and a blank and the tag when
// there is one) has its own counter, whether it is looked for by its parts
// or by its key text, among keys that are prefixes of one another.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/str.h"
#include "sip/cseq_table.h"

namespace {

struct dialog_case {
    const char* call_id;
    const char* tag;
};

// Keys that share beginnings: a Call-ID alone, with tags that extend one
// another, Call-IDs that extend the others, a byte below the blank and one
// above it where the blank stands, and bytes past 0x7F.
const dialog_case dialogs[] = {
    {"a", ""},      {"a", "x"},        {"a", "xy"},   {"a", "w"},   {"ab", ""},   {"ab", "x"},
    {"a!", ""},     {"a\x1f", "x"},    {"abc@h", "t"}, {"a", "\xff"}, {"\xe9t\xe9", ""}, {"\xe9t\xe9", "1"},
};

class cseq_table_test : public ::testing::Test {
protected:
    void SetUp() override { cseq_table.clear(); }
    void TearDown() override { cseq_table.clear(); }
};

TEST_F(cseq_table_test, every_dialog_keeps_its_own_counter_among_keys_that_share_their_beginnings)
{
    // Opened in an order that is not the keys' order.
    for (int i = int(std::size(dialogs)) - 1; i >= 0; i -= 2)
        add_cseq_entry(str(dialogs[i].call_id), str(dialogs[i].tag), false);
    for (int i = int(std::size(dialogs)) - 2; i >= 0; i -= 2)
        add_cseq_entry(str(dialogs[i].call_id), str(dialogs[i].tag), false);
    ASSERT_EQ(cseq_table.size(), std::size(dialogs));
    // Opening one again keeps its counter.
    const int32_t first = peek_cseq(str("INVITE"), str("a"), str("x"));
    add_cseq_entry(str("a"), str("x"), true);
    EXPECT_EQ(peek_cseq(str("INVITE"), str("a"), str("x")), first);
    EXPECT_EQ(cseq_table.size(), std::size(dialogs));

    for (const dialog_case& d : dialogs) {
        const str call_id(d.call_id);
        const str tag(d.tag);
        SCOPED_TRACE(std::string(d.call_id) + "|" + d.tag);
        EXPECT_EQ(cseq_table.count(cseq_key(call_id, tag)), 1u);
        EXPECT_EQ(cseq_table.count(cseq_dialog{call_id, tag}), 1u);
        std::vector<int32_t> before;
        for (const dialog_case& other : dialogs)
            before.push_back(peek_cseq(str("INVITE"), str(other.call_id), str(other.tag)));
        const int32_t number = next_cseq(str("INVITE"), call_id, tag);
        EXPECT_EQ(number, peek_cseq(str("INVITE"), call_id, tag) - 1);
        EXPECT_EQ(next_cseq(str("ACK"), call_id, tag), number);
        for (size_t i = 0; i < std::size(dialogs); i++) {
            const int32_t now = peek_cseq(str("INVITE"), str(dialogs[i].call_id), str(dialogs[i].tag));
            if (&dialogs[i] == &d)
                EXPECT_EQ(now, before[i] + 1);
            else
                EXPECT_EQ(now, before[i]) << dialogs[i].call_id << "|" << dialogs[i].tag;
        }
    }
    // Unknown keys next to the known ones are unknown.
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("a"), str("xyz")}), 0u);
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("abc"), str("")}), 0u);
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("a "), str("")}), 0u);
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("ab"), str("y")}), 0u);

    // A rename and an erase touch their own dialog only.
    const int32_t kept = peek_cseq(str("INVITE"), str("a"), str("xy"));
    rename_cseq_entry(str("a"), str("xy"), str("v"));
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("a"), str("xy")}), 0u);
    EXPECT_EQ(peek_cseq(str("INVITE"), str("a"), str("v")), kept);
    erase_cseq_entry(str("a"), str(""));
    erase_cseq_entry(str("a"), str("nothing"));
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("a"), str("")}), 0u);
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("a"), str("x")}), 1u);
    EXPECT_EQ(cseq_table.count(cseq_dialog{str("ab"), str("")}), 1u);
    EXPECT_EQ(cseq_table.size(), std::size(dialogs) - 1);
}

}  // namespace
