// What a hotel PMS link makes of its input and its records: whole records
// between STX and ETX in any split, garbage and broken records passed over,
// an endless record dropped at its bound; the gcpabx records' texts, and a
// queue that keeps its records while the link is down and drops its oldest
// at the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/outside/pms_links.h"
#include "system/threads.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

class pms_links_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("pms_links_test", 1);
        pms_links.clear();
        link = &pms_links[7];
        link->domain = 7;
        link->type = str("gcpabx");
    }
    void TearDown() override
    {
        pms_links.clear();
        ctrl_run_mutex.unlock("pms_links_test", 2);
    }
    pms_link* link = nullptr;
};

TEST_F(pms_links_test, check_ins_are_read_from_records_in_any_split)
{
    struct row {
        std::vector<std::string> pieces;
        std::vector<std::string> checked_in;
        int records;
    } const rows[] = {
        {{"\x02GI|RN101|GNSmith|\x03"}, {"101"}, 1},
        {{"\x02GI|RN1", "01|\x03\x02GI|RN", "102|\x03"}, {"101", "102"}, 2},
        {{"noise\x03\x02GI|RN103|\x03 more noise"}, {"103"}, 1},
        // A record whose end was lost: the next start begins a new one.
        {{"\x02GI|RN104|", "\x02GI|RN105|\x03"}, {"105"}, 1},
        {{"\x02GI|RN106|\x03", "\x02GO|RN106|\x03"}, {}, 2},
        {{"\x02\x03\x02LS|DA240101|\x03"}, {}, 1},
        {{"\x02GI|\x03\x02GI|RN  |\x03"}, {}, 2},
    };
    for (const row& r : rows) {
        link->checked_in.clear();
        link->input.clear();
        link->records_received = 0;
        for (const std::string& piece : r.pieces)
            pms_on_input(*link, str(piece.data(), int(piece.size())));
        std::vector<std::string> rooms;
        for (const str& room : link->checked_in)
            rooms.push_back(s(room));
        EXPECT_EQ(rooms, r.checked_in) << r.pieces.front();
        EXPECT_EQ(link->records_received, r.records) << r.pieces.front();
    }
}

TEST_F(pms_links_test, an_endless_record_is_dropped_at_its_bound)
{
    pms_on_input(*link, str("\x02GI|RN1"));
    const std::string filler(size_t(pms_max_record) + 10, 'x');
    pms_on_input(*link, str(filler.data(), int(filler.size())));
    EXPECT_EQ(link->input.length(), 0);
    pms_on_input(*link, str("\x02GI|RN200|\x03"));
    EXPECT_EQ(link->checked_in.count(str("200")), 1u);
}

TEST_F(pms_links_test, records_wait_while_the_link_is_down_and_the_oldest_go_at_the_bound)
{
    EXPECT_EQ(s(gcpabx_dnd_record(str("12"), true)), "\x02RE|RN12|DNY|\x03");
    EXPECT_EQ(s(gcpabx_dnd_record(str("12"), false)), "\x02RE|RN12|DNN|\x03");
    struct {
        int status;
        bool occupied;
        const char* code;
    } const codes[] = {
        // Clean: marked clean (0 is told so too), waiting for its inspection.
        {0, false, "3"}, {0, true, "4"}, {1, false, "3"}, {1, true, "4"}, {4, false, "3"}, {4, true, "4"},
        // Inspected: passed the inspection.
        {8, false, "5"}, {8, true, "6"},
        // Not ready for a guest: needs cleaning, being cleaned, needs
        // maintenance, out of order, needs a pick up, failed the
        // inspection, cleaning skipped.
        {2, false, "1"}, {2, true, "2"}, {3, false, "1"}, {5, true, "2"}, {6, false, "1"}, {7, false, "1"},
        {9, true, "2"}, {10, false, "1"}, {10, true, "2"}};
    for (const auto& c : codes)
        EXPECT_EQ(s(gcpabx_room_status_record(str("9"), c.status, c.occupied)),
                  std::string("\x02RE|RN9|RS") + c.code + "|\x03");

    for (size_t i = 0; i < pms_max_queued + 5; i++)
        send_pms_dnd(*link, str(int(i), 0), str("1"));
    ASSERT_EQ(link->queue.size(), pms_max_queued);
    EXPECT_EQ(s(link->queue.front()), "\x02RE|RN5|DNY|\x03");
    EXPECT_EQ(s(link->queue.back()), "\x02RE|RN" + std::to_string(pms_max_queued + 4) + "|DNY|\x03");

    // A link of another type has no record form: nothing is queued.
    link->queue.clear();
    link->type = str("other");
    send_pms_dnd(*link, str("1"), str("1"));
    send_pms_room_status(*link, str("1"), str("1"));
    EXPECT_TRUE(link->queue.empty());
    EXPECT_TRUE(link->told_no_format);
}

}  // namespace
