// The dialog-info document and the merging of dialog lists.
#include <algorithm>
#include <random>

#include "presence_fixture.h"

namespace {

std::string to_std_text(const str& s) { return std::string(s.data(), size_t(s.length())); }

const char* const head =
    "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
    "state=\"full\" entity=\"sip:41@calls.example.com\">\r\n";
const char* const tail = "</dialog-info>\r\n";

dialog_info make(const char* id, int32_t state)
{
    dialog_info d;
    d.id = str(id);
    d.state = state;
    return d;
}

}  // namespace

TEST(dialog_info_document, texts_and_schema)
{
    dialog_info bare = make("7", dialog_confirmed);
    dialog_info display_only = make("8", dialog_confirmed);
    display_only.local.display = str("Bob & Co");
    dialog_info held = make("9", dialog_confirmed);
    held.cid = str("abc@host");
    held.dir = str("initiator");
    held.local = party_identity{str(), str("sip:41@calls.example.com"), str("sip:*8741@calls.example.com"), str("lt")};
    held.remote = party_identity{str("Alice"), str("sip:40@calls.example.com"), str("sip:x@y"), str("rt")};
    held.rendering = false;
    dialog_info ringing = make("10", dialog_early);
    ringing.dir = str("recipient");
    ringing.remote = party_identity{str(), str("sip:40@calls.example.com"), str("sip:*8741@calls.example.com"), str()};
    dialog_info gone = ringing;
    gone.state = dialog_terminated;
    gone.rendering = false;

    struct row {
        const char* name;
        std::vector<dialog_info> dialogs;
        std::string body;
    } cases[] = {
        {"empty", {}, ""},
        {"id alone", {bare}, "  <dialog id=\"7\">\r\n    <state>confirmed</state>\r\n  </dialog>\r\n"},
        {"display alone",
         {display_only},
         "  <dialog id=\"8\">\r\n    <state>confirmed</state>\r\n"
         "    <local><identity display-name=\"Bob &amp; Co\"></identity></local>\r\n  </dialog>\r\n"},
        {"held: own identity as target with rendering no; remote keeps its plain target",
         {held},
         "  <dialog id=\"9\" call-id=\"abc@host\" local-tag=\"lt\" remote-tag=\"rt\" direction=\"initiator\">\r\n"
         "    <state>confirmed</state>\r\n"
         "    <local><identity>sip:41@calls.example.com</identity><target uri=\"sip:41@calls.example.com\">"
         "<param pname=\"+sip.rendering\" pval=\"no\"/></target></local>\r\n"
         "    <remote><identity display-name=\"Alice\">sip:40@calls.example.com</identity>"
         "<target uri=\"sip:x@y\"/></remote>\r\n  </dialog>\r\n"},
        {"terminated: no targets, rendering taken as true",
         {gone},
         "  <dialog id=\"10\" direction=\"recipient\">\r\n    <state>terminated</state>\r\n"
         "    <remote><identity>sip:40@calls.example.com</identity></remote>\r\n  </dialog>\r\n"},
        {"two: CR LF, one blank, then the indentation",
         {bare, ringing},
         "  <dialog id=\"7\">\r\n    <state>confirmed</state>\r\n  </dialog>\r\n"
         "   <dialog id=\"10\" direction=\"recipient\">\r\n    <state>early</state>\r\n"
         "    <remote><identity>sip:40@calls.example.com</identity>"
         "<target uri=\"sip:*8741@calls.example.com\"/></remote>\r\n  </dialog>\r\n"},
    };
    for (const row& c : cases) {
        dialog_list list;
        list.dialogs = c.dialogs;
        list.version = 3;
        const std::string document = to_std_text(build_dialog_info_document(list, str("sip:41@calls.example.com")));
        EXPECT_EQ(document, head + c.body + tail) << c.name;
        EXPECT_TRUE(presence_test::valid_dialog_info(document)) << c.name;
        EXPECT_EQ(to_std_text(list.body), c.body) << c.name;
    }
}

TEST(dialog_info_document, equality_ignores_the_owner_and_lists_ignore_version)
{
    dialog_info a = make("1", dialog_early), b = a;
    b.user = 99;
    EXPECT_TRUE(a == b);
    b.resume = true;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(dialog_info().is_empty());
    dialog_list x, y;
    x.dialogs = {a};
    y.dialogs = {a};
    y.version = 7;
    y.body = str("cached");
    EXPECT_TRUE(dialog_lists_equal(x, y));
}

TEST(dialog_info_document, a_vanished_dialog_is_terminated_in_exactly_one_merge)
{
    dialog_list stored;
    stored.dialogs = {make("1", dialog_confirmed), make("2", dialog_early)};
    stored.body = str("old");
    dialog_list fresh;
    fresh.dialogs = {make("2", dialog_confirmed), make("3", dialog_early)};
    merge_dialog_lists(stored, fresh);
    ASSERT_EQ(stored.dialogs.size(), 3u);
    EXPECT_EQ(to_std_text(stored.dialogs[0].id), "2");
    EXPECT_EQ(to_std_text(stored.dialogs[1].id), "3");
    EXPECT_EQ(to_std_text(stored.dialogs[2].id), "1");
    EXPECT_EQ(stored.dialogs[2].state, dialog_terminated);
    EXPECT_TRUE(stored.body.is_empty());
    merge_dialog_lists(stored, fresh);
    EXPECT_EQ(stored.dialogs.size(), 2u);  // the terminated one is not carried again
}

TEST(dialog_info_document, a_merge_from_a_view_leaves_the_fresh_list_and_then_the_vanished_ones)
{
    // Against the plain rule (fresh's dialogs, then every vanished one not
    // terminated yet, as terminated), over lists short and long, with
    // dialogs that came, went, moved, changed, or only changed owner.
    // Most dialogs carry the number of the build that made them, as the
    // builders of long lists give it, and a changed one gets a new number.
    std::mt19937 random(7);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    uint64_t made = 0;
    const auto some_list = [&](int length, int ids) {
        std::vector<dialog_info> list;
        for (int i = 0; i < length; i++) {
            dialog_info d = make(std::to_string(1 + pick(ids)).c_str(), pick(4));
            d.made = pick(4) != 0 ? ++made : 0;
            d.user = pick(2);
            d.cid = str(pick(2) ? "a@host" : "b@host");
            d.rendering = pick(4) != 0;
            // Ids are unique within a list, but once in a while are not.
            if (pick(20) != 0)
                std::erase_if(list, [&](const dialog_info& o) { return o.id == d.id; });
            list.push_back(d);
        }
        return list;
    };
    for (int round = 0; round < 400; round++) {
        const int ids = round % 2 ? 6 : 40;
        dialog_list stored;
        stored.dialogs = some_list(pick(round % 2 ? 6 : 30), ids);
        stored.body = str("old");
        std::vector<dialog_info> fresh = stored.dialogs;
        // A few edits of the kinds calls make: a change, an arrival at
        // either end, a departure, a move to the front.
        for (int edits = 1 + pick(3); edits > 0; edits--) {
            const int what = pick(5);
            if (what == 0 && !fresh.empty()) {
                dialog_info& changed = fresh[size_t(pick(int(fresh.size())))];
                changed.state = pick(4);
                changed.made = changed.made != 0 ? ++made : 0;
            }
            else if (what == 1)
                fresh.push_back(some_list(1, ids)[0]);
            else if (what == 2)
                fresh.insert(fresh.begin(), some_list(1, ids)[0]);
            else if (what == 3 && !fresh.empty())
                fresh.erase(fresh.begin() + pick(int(fresh.size())));
            else if (!fresh.empty())
                std::rotate(fresh.begin(), fresh.begin() + pick(int(fresh.size())), fresh.end());
        }
        if (pick(8) == 0)
            fresh = some_list(pick(12), ids);
        std::vector<dialog_info> expected = fresh;
        for (const dialog_info& old : stored.dialogs) {
            if (old.state == dialog_terminated ||
                std::any_of(fresh.begin(), fresh.end(), [&](const dialog_info& d) { return d.id == old.id; }))
                continue;
            expected.push_back(old);
            expected.back().state = dialog_terminated;
        }
        dialog_view view;
        for (const dialog_info& d : fresh)
            view.push_back(&d);
        EXPECT_EQ(dialog_list_matches(stored, view), stored.dialogs == fresh) << round;
        merge_dialog_view(stored, view);
        EXPECT_TRUE(stored.body.is_empty());
        ASSERT_EQ(stored.dialogs.size(), expected.size()) << round;
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_TRUE(stored.dialogs[i] == expected[i]) << round << " at " << i;
            EXPECT_EQ(stored.dialogs[i].user, expected[i].user) << round << " at " << i;
        }
    }
}

TEST(dialog_info_document, a_merge_moves_one_dialog_between_any_two_places)
{
    // A group's call is listed first while it has no start time and goes
    // to the end once it has one. Every move of one dialog of a list of
    // ten, with and without a change of its state and with the ends alike
    // or not, gives the fresh order with the fresh fields.
    for (size_t from = 0; from < 10; from++) {
        for (size_t to = 0; to < 10; to++) {
            for (const bool changed : {false, true}) {
                SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to) + (changed ? " changed" : ""));
                dialog_list stored;
                for (int i = 0; i < 10; i++) {
                    stored.dialogs.push_back(make(std::to_string(100 + i).c_str(), dialog_confirmed));
                    stored.dialogs.back().made = uint64_t(1 + i);
                }
                std::vector<dialog_info> fresh = stored.dialogs;
                dialog_info moved = fresh[from];
                if (changed) {
                    moved.state = dialog_early;
                    moved.made = 99;
                }
                fresh.erase(fresh.begin() + std::ptrdiff_t(from));
                fresh.insert(fresh.begin() + std::ptrdiff_t(to), moved);
                dialog_view view;
                for (const dialog_info& d : fresh)
                    view.push_back(&d);
                merge_dialog_view(stored, view);
                ASSERT_EQ(stored.dialogs.size(), fresh.size());
                for (size_t i = 0; i < fresh.size(); i++) {
                    EXPECT_EQ(to_std_text(stored.dialogs[i].id), to_std_text(fresh[i].id)) << i;
                    EXPECT_TRUE(stored.dialogs[i] == fresh[i]) << i;
                }
            }
        }
    }
}

TEST(dialog_info_document, a_dialog_kept_as_terminated_no_longer_reads_as_its_build)
{
    // A vanished dialog is carried once more as terminated: the copy is
    // edited, so it no longer stands for the build it came from, and the
    // same build seen again is a change. A notice's copy edited for one
    // watcher likewise.
    dialog_info live = make("5", dialog_confirmed);
    live.made = 41;
    dialog_list stored;
    stored.dialogs = {live};
    merge_dialog_view(stored, dialog_view());
    ASSERT_EQ(stored.dialogs.size(), 1u);
    EXPECT_EQ(stored.dialogs[0].state, dialog_terminated);
    EXPECT_FALSE(stored.dialogs[0].same_build(live));
    const dialog_view again{&live};
    EXPECT_FALSE(dialog_list_matches(stored, again));
    merge_dialog_view(stored, again);
    ASSERT_EQ(stored.dialogs.size(), 1u);
    EXPECT_EQ(stored.dialogs[0].state, dialog_confirmed);
    EXPECT_TRUE(dialog_list_matches(stored, again));
    dialog_info other = live;
    EXPECT_TRUE(other.same_build(live));
    EXPECT_FALSE(dialog_info().same_build(dialog_info()));
}
