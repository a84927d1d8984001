// The dialog-info document and the merging of dialog lists.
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
