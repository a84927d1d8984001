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
#include "pbx/account_create.h"
#include "pbx/accounts.h"
#include "pbx/domains.h"
#include "pbx/number_formats.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_filter.h"
#include "services/ldap/ldap_search.h"
#include "services/ldap/ldap_server.h"
#include "system/registry.h"
#include "system/threads.h"
#include "web/connection/tcp_connection.h"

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
    const str content = tlv(0x04, str(("cn=" + dn_value).c_str())) + tlv(0x30, list);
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
        if (operation_tag == 0x64 && ber_read_tlv(operation, tag, name))
            out.push_back(text(name).substr(3));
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
        tbl_users.set(off, col::users::disabled, str("true"), false, false);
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
        tbl_extensions.set(row, col::extensions::first_name, str(first), false, false);
        tbl_extensions.set(row, col::extensions::display_name, str(last), false, false);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), false, false);
        return id.to_int();
    }
    void book(int owner, const char* first, const char* last, const char* company, const char* number) const
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), false, false);
        tbl_adrbook.set(row, col::adrbook::user, owner ? str(owner, 0) : str(), false, false);
        tbl_adrbook.set(row, col::adrbook::first, str(first), false, false);
        tbl_adrbook.set(row, col::adrbook::name, str(last), false, false);
        tbl_adrbook.set(row, col::adrbook::company, str(company), false, false);
        tbl_adrbook.set(row, col::adrbook::number, str(number), false, false);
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
    const str done = ldap_response(message_id, 0x65, 0, str());
    struct row {
        const char* what;
        str content;
        std::vector<std::pair<std::string, attribute_values>> entries;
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
        {"no description asked: the five of the default",
         request(initial("cn", "ann"), {}),
         {{"Ann Archer", {{"cn", {"Ann Archer"}}, {"gn", {"Ann"}}, {"sn", {"Archer"}},
                          {"telephoneNumber", {"40"}}}}}},
        {"an entry without a value has an empty attribute list",
         request(initial("cn", "acme"), {"mail"}),
         {{"ACME", {}}}},
        {"the size limit counts found entries",
         request(present("cn"), {"cn"}, 2),
         {{"Ann Archer", {{"cn", {"Ann Archer"}}}}, {"Jane Jones", {{"cn", {"Jane Jones"}}}}}},
        {"a base object names the display name, escapes removed",
         request(present("objectClass"), {"sn"}, 0, "cn=Ed Comma\\, Jr", 0),
         {{"Ed Comma\\, Jr", {{"sn", {"Comma, Jr"}}}}}},
    };
    for (const row& r : rows) {
        str expected;
        for (const auto& [dn, attributes] : r.entries)
            expected.append(entry(message_id, dn, attributes));
        expected.append(done);
        EXPECT_EQ(text(answer(r.content)), text(expected)) << r.what;
    }
}

TEST_F(ldap_search_tables, name_format_of_the_domain)
{
    tbl_domains.set(domain, col::domains::display_format, str("l_comma_f"), false, false);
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
