// Directory searches on a domain's tables: the answer's bytes (merging,
// order, echoed descriptions, escapes, limits, base objects), the filters
// including broken and deeply nested ones, and the in-place comparison
// against comparing lower-cased copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "pbx/number/number_formats.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_filter.h"
#include "services/ldap/ldap_search.h"
#include "services/ldap/ldap_server.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

str tlv(unsigned char tag, const str& value)
{
    return ber_tlv(tag, value);
}

str present(const char* description)
{
    return tlv(0x87, str(description));
}

str equality(const char* description, const char* value)
{
    return tlv(0xa3, tlv(0x04, str(description)) + tlv(0x04, str(value)));
}

str at_most(const char* description, const char* value)
{
    return tlv(0xa6, tlv(0x04, str(description)) + tlv(0x04, str(value)));
}

str initial(const char* description, const char* value)
{
    return tlv(0xa4, tlv(0x04, str(description)) + tlv(0x30, tlv(0x80, str(value))));
}

str any(const char* description, const char* value)
{
    return tlv(0xa4, tlv(0x04, str(description)) + tlv(0x30, tlv(0x81, str(value))));
}

str nested_nots(int count, const str& inner)
{
    str out = inner;
    for (int i = 0; i < count; i++)
        out = tlv(0xa2, out);
    return out;
}

// A SearchRequest's content: subtree unless a base object is asked for.
str request(const str& filter, const std::vector<const char*>& attributes, int size_limit = 0,
            const char* base = "dc=x", int scope = 2)
{
    str list;
    for (const char* a : attributes)
        list.append(tlv(0x04, str(a)));
    return tlv(0x04, str(base)) + tlv(0x0a, str(char(scope), 1)) + tlv(0x0a, str(char(0), 1)) +
           tlv(0x02, str(char(size_limit), 1)) + tlv(0x02, str(char(0), 1)) + tlv(0x01, str(char(0), 1)) + filter +
           tlv(0x30, list);
}

using attribute_values = std::vector<std::pair<std::string, std::vector<std::string>>>;

// One SearchResultEntry as the answer must carry it, built element by
// element.
str entry(const str& message_id, const std::string& dn_value, const attribute_values& attributes)
{
    str list;
    for (const auto& [description, values] : attributes) {
        str set;
        for (const std::string& v : values)
            set.append(tlv(0x04, str(v.c_str())));
        list.append(tlv(0x30, tlv(0x04, str(description.c_str())) + tlv(0x31, set)));
    }
    const str content = tlv(0x04, str(("cn=" + dn_value + ",dc=dir,dc=example").c_str())) + tlv(0x30, list);
    return tlv(0x30, tlv(0x02, message_id) + tlv(0x64, content));
}

// The objectName of every entry of an answer, in order.
std::vector<std::string> names_of(str answer)
{
    std::vector<std::string> out;
    unsigned char tag = 0;
    str message;
    while (ber_read_tlv(answer, tag, message)) {
        str id, operation, name;
        unsigned char operation_tag = 0;
        if (!ber_read_tlv(message, tag, id) || !ber_read_tlv(message, operation_tag, operation))
            break;
        if (operation_tag == 0x64 && ber_read_tlv(operation, tag, name)) {
            // "cn=<name>,dc=dir,dc=example"
            const std::string dn = text(name);
            const std::string suffix = ",dc=dir,dc=example";
            EXPECT_EQ(dn.substr(0, 3), "cn=") << dn;
            EXPECT_GE(dn.size(), suffix.size() + 3) << dn;
            if (dn.size() >= suffix.size() + 3) {
                EXPECT_EQ(dn.substr(dn.size() - suffix.size()), suffix) << dn;
                out.push_back(dn.substr(3, dn.size() - suffix.size() - 3));
            }
        }
    }
    return out;
}

class ldap_search_tables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registry_assign_defaults();
        init_tables();
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("ldap_search_test", 1);
        clear();
        ASSERT_EQ(text(create_domain({str("dir.example")})), "ok");
        domain = find_domain_alias(str("dir.example"));
        ann = extension("40", "Ann", "Archer");
        jane = extension("41", "Jane", "Jones");
        extension("42", "\xc3\x89mile", "Zola");  // a name that is not ASCII sorts by its lower case
        extension("43", "Ed", "Comma, Jr");
        const int off = extension("44", "Jack", "Disabled");
        tbl_users.set(off, col::users::disabled, str("true"), save::later);
        book(0, "jane", "jones", "", "5551003");  // merges with the extension "Jane Jones"
        book(ann, "", "", "ACME", "");             // no name: shown by its company
        connection.account_id = ann;
        connection.domain_id = domain;
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("ldap_search_test", 2);
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_user_alias, (table*)&tbl_extensions,
                         (table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_adrbook})
            t->clear();
    }
    int extension(const char* number, const char* first, const char* last) const
    {
        const str id = create_user(domain, 0, {str(number)}, str("extensions"), true, false);
        EXPECT_TRUE(id.is_integer()) << text(id);
        const int row = tbl_extensions.new_row(false);
        tbl_extensions.set(row, col::extensions::first_name, str(first), save::later);
        tbl_extensions.set(row, col::extensions::display_name, str(last), save::later);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::later);
        return id.to_int();
    }
    void book(int owner, const char* first, const char* last, const char* company, const char* number) const
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::user, owner ? str(owner, 0) : str(), save::later);
        tbl_adrbook.set(row, col::adrbook::first, str(first), save::later);
        tbl_adrbook.set(row, col::adrbook::name, str(last), save::later);
        tbl_adrbook.set(row, col::adrbook::company, str(company), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(number), save::later);
    }
    str answer(const str& content) { return ldap_search_answer(connection, message_id, content); }

    int domain = 0, ann = 0, jane = 0;
    tcp_connection connection;
    const str message_id = str(char(7), 1);
};

TEST_F(ldap_search_tables, answers_byte_for_byte)
{
    const std::string dialled = text(to_dialable_number(domain, str("5551003")));
    std::vector<std::string> jane_numbers = {"41", dialled};
    std::sort(jane_numbers.begin(), jane_numbers.end());
    const std::vector<std::string> extension_classes = {"inetOrgPerson", "organizationalPerson", "person", "top",
                                                        "user"};
    struct row {
        const char* what;
        str content;
        std::vector<std::pair<std::string, attribute_values>> entries;
        int code = 0;
    };
    const row rows[] = {
        {"merged by lower-cased name, sorted, the later source naming the entry",
         request(present("cn"), {"cn", "telephoneNumber"}),
         {{"ACME", {{"cn", {"ACME"}}}},
          {"Ann Archer", {{"cn", {"Ann Archer"}}, {"telephoneNumber", {"40"}}}},
          {"Ed Comma\\, Jr", {{"cn", {"Ed Comma, Jr"}}, {"telephoneNumber", {"43"}}}},
          {"jane jones", {{"cn", {"Jane Jones", "jane jones"}}, {"telephoneNumber", jane_numbers}}},
          {"\xc3\x89mile Zola", {{"cn", {"\xc3\x89mile Zola"}}, {"telephoneNumber", {"42"}}}}}},
        {"descriptions echoed as spelled, each once, in byte order",
         request(initial("cn", "ann"), {"cn", "TelephoneNumber", "cn", "userPassword"}),
         {{"Ann Archer", {{"TelephoneNumber", {"40"}}, {"cn", {"Ann Archer"}}}}}},
        {"no description asked: the user attributes, object classes included",
         request(initial("cn", "ann"), {}),
         {{"Ann Archer", {{"cn", {"Ann Archer"}}, {"gn", {"Ann"}}, {"objectClass", extension_classes},
                          {"sn", {"Archer"}}, {"telephoneNumber", {"40"}}}}}},
        {"\"*\" is the same, and adds to the descriptions named",
         request(initial("cn", "ann"), {"*", "title"}),
         {{"Ann Archer", {{"cn", {"Ann Archer"}}, {"gn", {"Ann"}}, {"objectClass", extension_classes},
                          {"sn", {"Archer"}}, {"telephoneNumber", {"40"}}}}}},
        {"\"1.1\" asks for no attribute", request(initial("cn", "ann"), {"1.1"}), {{"Ann Archer", {}}}},
        {"an entry without a value has an empty attribute list",
         request(initial("cn", "acme"), {"mail"}),
         {{"ACME", {}}}},
        {"the size limit counts the entries sent, and the answer says it was cut",
         request(present("cn"), {"cn"}, 2),
         {{"ACME", {{"cn", {"ACME"}}}}, {"Ann Archer", {{"cn", {"Ann Archer"}}}}},
         4},
        {"a size limit that holds everything cuts nothing",
         request(initial("cn", "a"), {"cn"}, 2),
         {{"ACME", {{"cn", {"ACME"}}}}, {"Ann Archer", {{"cn", {"Ann Archer"}}}}}},
        {"a base object names the display name, escapes removed",
         request(present("objectClass"), {"sn"}, 0, "cn=Ed Comma\\, Jr", 0),
         {{"Ed Comma\\, Jr", {{"sn", {"Comma, Jr"}}}}}},
        {"an entry's own name as base object, in base scope",
         request(present("objectClass"), {"sn"}, 0, "cn=Ed Comma\\, Jr,dc=dir,dc=example", 0),
         {{"Ed Comma\\, Jr", {{"sn", {"Comma, Jr"}}}}}},
        {"and under a subtree search, written with blanks and in capitals",
         request(present("objectClass"), {"sn"}, 0, "cn=Ed Comma\\, Jr, DC=Dir, dc=example", 2),
         {{"Ed Comma\\, Jr", {{"sn", {"Comma, Jr"}}}}}},
        {"an entry has no children", request(present("objectClass"), {"sn"}, 0, "cn=Ann Archer,dc=dir,dc=example", 1),
         {}},
        {"a name no entry has is a container of the whole directory",
         request(initial("cn", "ann"), {"sn"}, 0, "cn=Users,dc=dir,dc=example", 2),
         {{"Ann Archer", {{"sn", {"Archer"}}}}}},
        {"the domain's name of an entry that does not exist",
         request(present("cn"), {"sn"}, 0, "cn=Nobody,dc=dir,dc=example", 0), {}, 32},
        {"another directory's entry in base scope", request(present("cn"), {"sn"}, 0, "cn=Ann Archer,dc=other", 0),
         {}, 32},
        {"a base object that names nothing here", request(present("cn"), {"sn"}, 0, "ou=people,dc=dir,dc=example", 0),
         {}, 32},
    };
    for (const row& r : rows) {
        str expected;
        for (const auto& [dn, attributes] : r.entries)
            expected.append(entry(message_id, dn, attributes));
        expected.append(ldap_response(message_id, 0x65, r.code, str()));
        EXPECT_EQ(text(answer(r.content)), text(expected)) << r.what;
    }
}

// The answer's messages: (operation tag, objectName or result code, the
// cookie of a paged SearchResultDone).
struct answer_message {
    unsigned char tag = 0;
    std::string name;
    int code = -1;
    bool paged = false;
    std::string cookie;
    int64_t size = -1;
};

std::vector<answer_message> messages_of(str answer)
{
    std::vector<answer_message> out;
    unsigned char tag = 0;
    str message;
    while (ber_read_tlv(answer, tag, message)) {
        answer_message m;
        str id, operation, first;
        if (!ber_read_tlv(message, tag, id) || !ber_read_tlv(message, m.tag, operation))
            break;
        if (!ber_read_tlv(operation, tag, first))
            break;
        if (m.tag == 0x64)
            m.name = text(first);
        else
            m.code = first.at(0);
        str controls;
        if (ber_read_tlv(message, tag, controls) && tag == 0xa0) {
            str control, type, value, sequence, size, cookie;
            if (ber_read_tlv(controls, tag, control) && ber_read_tlv(control, tag, type) &&
                text(type) == "1.2.840.113556.1.4.319" && ber_read_tlv(control, tag, value) &&
                ber_read_tlv(value, tag, sequence) && ber_read_tlv(sequence, tag, size) &&
                ber_read_tlv(sequence, tag, cookie)) {
                m.paged = true;
                m.cookie = text(cookie);
                m.size = ldap_integer_value(size);
            }
        }
        out.push_back(m);
    }
    return out;
}

TEST_F(ldap_search_tables, pages_of_two)
{
    const str search = request(present("cn"), {"cn"});
    ldap_paging paging;
    paging.asked = true;
    paging.page_size = 2;
    std::vector<std::string> seen;
    int pages = 0;
    for (;;) {
        const std::vector<answer_message> messages = messages_of(ldap_search_answer(connection, message_id, search,
                                                                                    paging));
        ASSERT_FALSE(messages.empty());
        const answer_message& done = messages.back();
        ASSERT_EQ(done.tag, 0x65);
        EXPECT_EQ(done.code, 0);
        ASSERT_TRUE(done.paged);
        EXPECT_EQ(done.size, 5);
        EXPECT_LE(messages.size(), 3u);
        for (size_t i = 0; i + 1 < messages.size(); i++)
            seen.push_back(messages[i].name);
        pages++;
        ASSERT_LE(pages, 3);
        if (done.cookie.empty())
            break;
        paging.cookie = str(done.cookie.data(), int(done.cookie.size()));
    }
    EXPECT_EQ(pages, 3);
    const std::vector<std::string> everyone = {"cn=ACME,dc=dir,dc=example", "cn=Ann Archer,dc=dir,dc=example",
                                               "cn=Ed Comma\\, Jr,dc=dir,dc=example", "cn=jane jones,dc=dir,dc=example",
                                               "cn=\xc3\x89mile Zola,dc=dir,dc=example"};
    EXPECT_EQ(seen, everyone);

    // A cookie of another search is refused; a page size of 0 ends the
    // search with nothing more.
    paging.cookie = str("\0\0\0\2xxxxxxxx", 12);
    std::vector<answer_message> messages = messages_of(ldap_search_answer(connection, message_id, search, paging));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, 53);
    paging.cookie = str();
    paging.page_size = 0;
    messages = messages_of(ldap_search_answer(connection, message_id, search, paging));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, 0);
    EXPECT_TRUE(messages[0].paged);
    EXPECT_EQ(messages[0].cookie, "");

    // With a size limit the last page says the answer was cut.
    paging.page_size = 2;
    messages = messages_of(ldap_search_answer(connection, message_id, request(present("cn"), {"cn"}, 3), paging));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.back().code, 0);
    paging.cookie = str(messages.back().cookie.data(), int(messages.back().cookie.size()));
    messages = messages_of(ldap_search_answer(connection, message_id, request(present("cn"), {"cn"}, 3), paging));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back().code, 4);
    EXPECT_EQ(messages.back().cookie, "");
}

TEST_F(ldap_search_tables, the_root_dse_and_the_domain_entry)
{
    auto attributes_of = [&](const str& content, tcp_connection& c) {
        std::string out;
        str all = ldap_search_answer(c, message_id, content);
        unsigned char tag = 0;
        str message, id, operation, name, list, attribute, description, set, value;
        while (ber_read_tlv(all, tag, message)) {
            if (!ber_read_tlv(message, tag, id) || !ber_read_tlv(message, tag, operation))
                break;
            if (tag != 0x64) {
                str code;
                ber_read_tlv(operation, tag, code);
                out += "done " + std::to_string(int(code.at(0)));
                continue;
            }
            ber_read_tlv(operation, tag, name);
            ber_read_tlv(operation, tag, list);
            out += "dn:" + text(name) + "\n";
            while (ber_read_tlv(list, tag, attribute)) {
                ber_read_tlv(attribute, tag, description);
                ber_read_tlv(attribute, tag, set);
                while (ber_read_tlv(set, tag, value))
                    out += text(description) + ": " + text(value) + "\n";
            }
        }
        return out;
    };
    tcp_connection anonymous;
    const std::string operational = "namingContexts: dc=dir,dc=example\n"
                                    "supportedControl: 1.2.840.113556.1.4.319\n"
                                    "supportedExtension: 1.3.6.1.4.1.1466.20037\n"
                                    "supportedExtension: 1.3.6.1.4.1.4203.1.11.3\n"
                                    "supportedLDAPVersion: 3\n";
    struct row {
        const char* what;
        str content;
        bool bound;
        std::string expected;
    };
    const row rows[] = {
        {"the root DSE's user attributes", request(present("objectClass"), {}, 0, "", 0), true,
         "dn:\nobjectClass: top\ndone 0"},
        {"its operational ones with \"+\"", request(present("objectClass"), {"+"}, 0, "", 0), true,
         "dn:\n" + operational + "done 0"},
        {"or by name", request(present("objectClass"), {"supportedLDAPVersion"}, 0, "", 0), true,
         "dn:\nsupportedLDAPVersion: 3\ndone 0"},
        {"without a bind, and then without the directory's name",
         request(present("objectClass"), {"namingContexts", "supportedLDAPVersion"}, 0, "", 0), false,
         "dn:\nsupportedLDAPVersion: 3\ndone 0"},
        {"a filter it does not match", request(equality("objectClass", "person"), {}, 0, "", 0), true, "done 0"},
        {"the domain's entry", request(present("objectClass"), {}, 0, "dc=dir,dc=example", 0), true,
         "dn:dc=dir,dc=example\ndc: dir\nobjectClass: domain\nobjectClass: top\ndone 0"},
        {"which an unbound connection does not see", request(present("objectClass"), {}, 0, "dc=dir,dc=example", 0),
         false, "done 50"},
    };
    for (const row& r : rows)
        EXPECT_EQ(attributes_of(r.content, r.bound ? connection : anonymous), r.expected) << r.what;
}

TEST_F(ldap_search_tables, name_format_of_the_domain)
{
    tbl_domains.set(domain, col::domains::display_format, str("l_comma_f"), save::later);
    EXPECT_EQ(names_of(answer(request(initial("cn", "a"), {"cn"}))),
              (std::vector<std::string>{"ACME", "Archer\\, Ann"}));
}

TEST_F(ldap_search_tables, filters)
{
    const std::vector<std::string> everyone = {"ACME", "Ann Archer", "Ed Comma\\, Jr", "jane jones",
                                               "\xc3\x89mile Zola"};
    struct row {
        const char* what;
        str filter;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"present", present("cn"), everyone},
        {"and of none", tlv(0xa0, str()), everyone},
        {"or of none", tlv(0xa1, str()), {}},
        {"and cut short after a match", tlv(0xa0, present("cn") + str("\x04")), {}},
        {"or cut short after a match", tlv(0xa1, present("cn") + str("\x04")), everyone},
        {"not of nothing readable", tlv(0xa2, str("\x04")), {}},
        {"not", tlv(0xa2, equality("objectClass", "user")), {"ACME", "jane jones"}},
        {"every entry is a person", equality("objectClass", "person"), everyone},
        {"and an inetOrgPerson, in any case", equality("objectclass", "INETORGPERSON"), everyone},
        {"contacts are contacts", equality("objectClass", "contact"), {"ACME", "jane jones"}},
        {"no entry is a group", equality("objectClass", "groupOfNames"), {}},
        {"any part, case ignored", any("cn", "MMA"), {"Ed Comma\\, Jr"}},
        {"not ASCII, case ignored", equality("cn", "\xc3\x89MILE ZOLA"), {"\xc3\x89mile Zola"}},
        // An empty number is a value, and sorts first.
        {"at most, on the extension number", at_most("telephoneNumber", "41"), {"ACME", "Ann Archer", "Jane Jones"}},
        {"an attribute no entry has", present("userPassword"), {}},
        {"fax on an extension", present("fax"), {}},
        {"thirty nots", nested_nots(30, present("cn")), everyone},
        {"thirty-two nots reach the depth limit", nested_nots(32, present("cn")), {}},
        {"approximate is not supported", tlv(0xa8, tlv(0x04, str("cn")) + tlv(0x04, str("Ann"))), {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(names_of(answer(request(r.filter, {"cn"}))), r.names) << r.what;
}

TEST_F(ldap_search_tables, one_entry_through_the_filter_of_the_part)
{
    ldap_entry e;
    e.kind = ldap_entry_extension;
    e.row = jane;
    const str filter = initial("sn", "JON");
    EXPECT_TRUE(ldap_filter_matches(connection, filter.at(0), filter.substr_from(2), e));
    EXPECT_TRUE(ldap_match_attribute(connection, ldap_comparison::equal, str("CN"), str("jane jones"), e));
    EXPECT_FALSE(ldap_match_attribute(connection, ldap_comparison::present, str("fax"), str(), e));
}

TEST(ldap_compare_lowering, agrees_with_comparing_lower_cased_copies)
{
    const char* values[] = {"", "Ann Archer", "ANN", "annex", "Zola", "a", "[x]", "\xc3\x89mile",
                            "\xc3\x89MILE Zola", "caf\xc3\x89", "\xff\x41", "41", "5551003"};
    const char* assertions[] = {"", "ann", "ann archer", "zola", "a", "[", "\xc3\xa9mile", "caf\xc3\xa9",
                                "41", "5"};
    const ldap_comparison comparisons[] = {ldap_comparison::equal,    ldap_comparison::starts_with,
                                           ldap_comparison::contains, ldap_comparison::ends_with,
                                           ldap_comparison::at_least, ldap_comparison::at_most,
                                           ldap_comparison::present};
    for (const char* v : values)
        for (const char* a : assertions)
            for (ldap_comparison c : comparisons)
                EXPECT_EQ(ldap_compare_lowering(c, str(v), str(a)), ldap_compare(c, str(v).to_lower(), str(a)))
                    << v << " " << a << " " << int(c);
    // Every ASCII byte: lower-casing changes A-Z only.
    for (int b = 1; b < 0x80; b++) {
        const str one(char(b), 1);
        const str lower = one.to_lower();
        EXPECT_TRUE(ldap_compare_lowering(ldap_comparison::equal, one, lower)) << b;
        EXPECT_EQ(lower.at(0), (b >= 'A' && b <= 'Z') ? b + 32 : b) << b;
    }
}

} // namespace
