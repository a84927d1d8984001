// What the address-book synchronisation reads and writes: vCards in their
// 3.0 and 4.0 forms (folded lines, escapes, groups, kinds of numbers), the
// hrefs of a server's answers made absolute, the WebDAV request bodies, the
// elements of a multistatus answer by local name, and the synchronised
// contacts kept per account and source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "services/outside/carddav_client.h"
#include "services/outside/synced_contacts.h"
#include "services/outside/vcard.h"
#include "pbx/outside/xml_local_names.h"
#include "system/threads.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::string joined(const std::vector<str>& list)
{
    std::string out;
    for (const str& item : list)
        out += (out.empty() ? "" : "|") + s(item);
    return out;
}

TEST(carddav_client, cards_give_names_and_numbers)
{
    struct row {
        const char* card;
        bool ok;
        const char* first;
        const char* last;
        const char* numbers;
        const char* mobiles;
    } const rows[] = {
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Contact;Carla;;;\r\nFN:Carla Contact\r\nTEL;TYPE=WORK:+1 212 555 0101\r\n"
         "TEL;TYPE=CELL:+1 917 555 0102\r\nEND:VCARD\r\n",
         true, "Carla", "Contact", "+1 212 555 0101", "+1 917 555 0102"},
        // 4.0, folded lines, escapes, a group prefix, a tel: URI.
        {"BEGIN:VCARD\nVERSION:4.0\nN:O\\;Neil;Se\n an;;;\nitem1.TEL;VALUE=uri;TYPE=\"voice,home\":tel:+49-30-1\n"
         "tel;type=cell,voice:0171 2\nEND:VCARD",
         true, "Sean", "O;Neil", "tel:+49-30-1", "0171 2"},
        // No N: the formatted name splits at its first blank.
        {"BEGIN:VCARD\r\nFN:Mary Ann Smith\r\nTEL:555\r\nEND:VCARD\r\n", true, "Mary", "Ann Smith", "555", ""},
        // Only the first card is read.
        {"BEGIN:VCARD\r\nN:A;B\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:C;D\r\nEND:VCARD\r\n", true, "B", "A", "", ""},
        {"N:Outside;Card\r\n", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.card);
        vcard_contact c;
        ASSERT_EQ(parse_vcard(str(r.card), c), r.ok);
        EXPECT_EQ(s(c.first), r.first);
        EXPECT_EQ(s(c.last), r.last);
        EXPECT_EQ(joined(c.numbers), r.numbers);
        EXPECT_EQ(joined(c.mobiles), r.mobiles);
    }
    struct number {
        const char* text;
        const char* dialable;
    } const numbers[] = {{"+1 (212) 555-0101", "+12125550101"}, {"tel:+49-30-1;ext=5", "+49301"},
                         {"*21#", "*21#"}, {"0171 / 2+3", "017123"}, {"", ""}};
    for (const number& n : numbers)
        EXPECT_EQ(s(dialable_number(str(n.text))), n.dialable) << n.text;
}

TEST(carddav_client, hrefs_are_made_absolute_against_the_url_asked)
{
    struct row {
        const char* base;
        const char* href;
        const char* url;
    } const rows[] = {
        {"http://127.0.0.1:8080/alice/", "/alice/work/", "http://127.0.0.1:8080/alice/work/"},
        {"https://dav.example/a/b/", "c.vcf", "https://dav.example:443/a/b/c.vcf"},
        {"https://dav.example/a/b", "c.vcf", "https://dav.example:443/a/c.vcf"},
        {"https://dav.example/a/", "https://other.example/x/", "https://other.example/x/"},
        {"not a url", "/x", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(s(carddav_resolve(str(r.base), str(r.href))), r.url) << r.base << " " << r.href;
}

TEST(carddav_client, requests_and_answers)
{
    const std::string sync = s(carddav_sync_request(str("http://x/ns/sync/1&2")));
    EXPECT_NE(sync.find("<d:sync-token>http://x/ns/sync/1&amp;2</d:sync-token><d:sync-level>1</d:sync-level>"
                        "<d:prop><d:getetag/></d:prop>"),
              std::string::npos)
        << sync;
    const std::string get = s(carddav_multiget_request({str("/a/1.vcf"), str("/a/<2>.vcf")}));
    EXPECT_NE(get.find("<d:href>/a/1.vcf</d:href><d:href>/a/&lt;2&gt;.vcf</d:href></card:addressbook-multiget>"),
              std::string::npos)
        << get;

    const str answer(
        "<multistatus xmlns=\"DAV:\"><sync-token>tok</sync-token>"
        "<response><href>/a/1.vcf</href><propstat><prop><getetag>\"e1\"</getetag></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<D:response xmlns:D=\"DAV:\"><D:href>/a/2.vcf</D:href><D:status>HTTP/1.1 404 Not Found</D:status>"
        "</D:response><response><href>/a/3.vcf</href><propstat><prop><CR:address-data>BEGIN:VCARD&#13;"
        "</CR:address-data></prop></propstat></response></multistatus>");
    const std::vector<str> responses = xml_local_elements(answer, "response");
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(s(xml_local_text(responses[0], "href")), "/a/1.vcf");
    EXPECT_EQ(s(xml_local_text(responses[0], "getetag")), "\"e1\"");
    EXPECT_EQ(s(xml_local_text(responses[1], "status")), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(xml_local_elements(responses[1], "propstat").empty());
    EXPECT_EQ(s(xml_local_text(answer, "sync-token")), "tok");
    // An element without its end gives nothing, and nothing after it.
    EXPECT_TRUE(xml_local_elements(str("<response><href>x</href>"), "response").size() == 1u);
    EXPECT_EQ(s(xml_local_inner(str("<response><href>x</href>"), "response")), "");
}

TEST(carddav_client, contacts_are_kept_per_account_and_source)
{
    ctrl_run_mutex.lock("carddav_client_test", 1);
    init_tables();
    table& t = synced_contacts();
    t.clear();
    synced_contact c;
    c.first = str("Ann");
    c.last = str("Archer");
    c.numbers = {str("+1 (212) 555-0101"), str("555 2")};
    c.mobiles = {str("0171-3")};
    ASSERT_TRUE(store_synced_contact(1, 5, str("carddav"), str("/a/1.vcf"), c));
    ASSERT_TRUE(store_synced_contact(1, 5, str("activesync"), str("7:1"), c));
    ASSERT_TRUE(store_synced_contact(1, 6, str("carddav"), str("/a/1.vcf"), c));
    c.first = str("Anne");
    ASSERT_TRUE(store_synced_contact(1, 5, str("carddav"), str("/a/1.vcf"), c));
    EXPECT_EQ(count_synced_contacts(5, str("carddav")), 1);
    EXPECT_EQ(count_synced_contacts(5, str("activesync")), 1);
    const int row = t.find_first_2col(col::syncedcontacts::user, str("5"), col::syncedcontacts::type, str("carddav"));
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::first)), "Anne");
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::name)), "Archer");
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::display_number)), "+1 (212) 555-0101");
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::number)), "+12125550101");
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::number2)), "5552");
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::mobile)), "01713");
    EXPECT_EQ(s(t.get(row, col::syncedcontacts::agent)), "/a/1.vcf");
    remove_synced_contacts(5, str("carddav"), str());
    EXPECT_EQ(count_synced_contacts(5, str("carddav")), 0);
    EXPECT_EQ(count_synced_contacts(5, str("activesync")), 1);
    EXPECT_EQ(count_synced_contacts(6, str("carddav")), 1);
    EXPECT_FALSE(t.is_persistent());
    t.clear();
    ctrl_run_mutex.unlock("carddav_client_test", 2);
}

}  // namespace
