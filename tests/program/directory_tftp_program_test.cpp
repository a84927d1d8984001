// The started program's directory (LDAP) and TFTP servers, reached by
// their real clients: ldapsearch and python3-ldap3 against two tenants on
// the LDAP, StartTLS and LDAPS ports, tftp-hpa and a raw python TFTP peer
// against the TFTP port.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "script/model_hooks.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const std::string peer_dir = PBX_SOURCE_DIR "/tests/program/";

class directory_tftp_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // Two tenants: a.test (41 Ann Archer, 42 Jane Jones, 43 Jim Beam,
    // personal and shared address-book entries) and b.test (41 Bob Baker
    // and a shared entry). tftp_write as given, and further settings.
    void start(const std::string& tftp_write, const std::string& extra = "")
    {
        // A fresh folder wants fresh tables, cleared before the program
        // is forked so that it holds none of an earlier test's rows.
        declare_tables();
        ctrl_run_mutex.lock("directory_tftp_program", 3);
        clear_all_tables();
        ctrl_run_mutex.unlock("directory_tftp_program", 4);
        server = std::make_unique<served_pbx>([] {});
        const int a = prepare_call_tables("a.test", {{"41", "pw-a41", ""}, {"42", "pw-a42", ""}, {"43", "pw-a43", ""}},
                                          {}, {});
        ASSERT_NE(a, 0);
        const int b = prepare_call_tables("b.test", {{"41", "pw-b41", ""}}, {}, {});
        ASSERT_NE(b, 0);
        // The tenant that stands in for every unknown domain name.
        if (with_localhost) {
            ASSERT_NE(prepare_call_tables("localhost", {{"41", "pw-l41", ""}}, {}, {}), 0);
        }
        ctrl_run_mutex.lock("directory_tftp_program", 1);
        // The model's template, stored as the system's own copy.
        const int page = tbl_webpages.new_row(true);
        tbl_webpages.set(page, col::webpages::name, str("phone.xml"), save::now);
        tbl_webpages.set(page, col::webpages::content, str("<mac>{mac}</mac>\n"), save::now);
        // A file that names the phone's account: a TFTP request carries
        // none, so the template asks for the device's own.
        const int account_page = tbl_webpages.new_row(true);
        tbl_webpages.set(account_page, col::webpages::name, str("account.xml"), save::now);
        tbl_webpages.set(account_page, col::webpages::content,
                         str("{require-credentials}<user>{account}@{domain}</user>\n"), save::now);
        // The phone script names the MAC of a "phone<MAC>.cfg" request and
        // the template that answers it.
        const int script = tbl_webpages.new_row(true);
        tbl_webpages.set(script, col::webpages::name, str("model.js"), save::now);
        tbl_webpages.set(script, col::webpages::content,
                         str("function getVendorModelTftp(file, second) {\n"
                             "  var m = /(^|\\/)phone([0-9a-fA-F]{12})\\.cfg$/.exec(file);\n"
                             "  if (m) return {mac: m[2].toUpperCase(), response: 'phone.xml'};\n"
                             "  m = /(^|\\/)account([0-9a-fA-F]{12})\\.cfg$/.exec(file);\n"
                             "  if (m) return {mac: m[2].toUpperCase(), response: 'account.xml'};\n"
                             "}\n"), save::now);
        auto name = [](int domain, const char* user, const char* first, const char* last) {
            const int account = find_account(domain, str(user));
            const int ext = tbl_users.get(account, col::users::id).to_int();
            tbl_extensions.set(ext, str("first_name"), str(first), save::now);
            tbl_extensions.set(ext, str("display_name"), str(last), save::now);
            tbl_extensions.set(ext, str("ldap_pass"), str("secret-ldap"), save::now);
            tbl_extensions.set(ext, str("web_pass"), str("web-pass-value"), save::now);
            return account;
        };
        a41 = name(a, "41", "Ann", "Archer");
        const int a42 = name(a, "42", "Jane", "Jones");
        const int a43 = name(a, "43", "Jim", "Beam");
        // The test opens 42's set-up window once the program runs (a start
        // closes every window).
        open_extension = tbl_users.get(a42, col::users::id).to_int();
        for (const auto& [mac, account] : {std::pair<const char*, int>{"0004F2A1B2C4", a42}, {"0004F2A1B2C5", a43}}) {
            const int phone = tbl_macs.new_row(true);
            tbl_macs.set(phone, col::macs::adr, str(mac), save::later);
            tbl_macs.set(phone, col::macs::domain, str(a, 0), save::later);
            tbl_macs.set(phone, col::macs::user, str(account, 0), save::now);
        }
        name(b, "41", "Bob", "Baker");
        auto book = [](int domain, int owner, const char* first, const char* last, const char* number) {
            const int row = tbl_adrbook.new_row(true);
            tbl_adrbook.set(row, str("domain"), str(domain, 0), save::now);
            tbl_adrbook.set(row, str("user"), owner ? str(owner, 0) : str(), save::now);
            tbl_adrbook.set(row, str("first"), str(first), save::now);
            tbl_adrbook.set(row, str("name"), str(last), save::now);
            tbl_adrbook.set(row, str("number"), str(number), save::now);
        };
        book(a, a41, "Paul", "Private", "5551001");
        book(a, 0, "Sally", "Shared", "5551002");
        book(a, 0, "jane", "jones", "5551003");  // merges with the extension
        book(b, 0, "Bea", "Bonly", "5552001");
        for (const auto& [first, last, company] : more_shared_entries) {
            book(a, 0, first.c_str(), last.c_str(), "5553000");
            if (!company.empty())
                for (int row : tbl_adrbook.find_all(str("number"), str("5553000")))
                    if (tbl_adrbook.get(row, str("company")).is_empty())
                        tbl_adrbook.set(row, str("company"), str(company.c_str()), save::now);
        }
        // Addresses for the mail attribute: the extension's list (the first
        // one that parses counts) and an address-book entry's.
        tbl_extensions.set(tbl_users.get(a41, col::users::id).to_int(), str("email_address"),
                           str("not an address; Ann Archer <ann@a.test>"), save::now);
        for (int row : tbl_adrbook.find_all(str("first"), str("Sally"))) {
            tbl_adrbook.set(row, str("email"), str("sally@shared.test"), save::now);
            tbl_adrbook.set(row, str("company"), str("Shared & Sons"), save::now);
        }
        ctrl_run_mutex.unlock("directory_tftp_program", 2);

        mkdir("tftp", 0700);
        std::string big(1048576, '\0');
        for (size_t i = 0; i < big.size(); i++)
            big[i] = char((i * 7 + i / 512) & 0xff);
        write_whole("tftp/big.bin", big);
        write_whole("tftp/x", "plain x\n");
        write_whole("tftp/small.bin", std::string(1000, 'q'));
        mkdir("tftp-client", 0700);

        sip_port = free_udp_port();
        ldap_port = free_tcp_port();
        ldaps_port = free_tcp_port();
        tftp_port = free_udp_port();
        write_call_settings(sip_port, "<ip_ldap_port>127.0.0.1:" + std::to_string(ldap_port) + "</ip_ldap_port>" +
                                          "<ip_ldaps_port>127.0.0.1:" + std::to_string(ldaps_port) +
                                          "</ip_ldaps_port><ip_tftp_port>127.0.0.1:" + std::to_string(tftp_port) +
                                          "</ip_tftp_port><tftp_write>" + tftp_write + "</tftp_write>" + extra);
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([this] { return ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", "cn").find(
                                                    "rc=0") != std::string::npos; },
                               60000))
            << "the LDAP port never answered";
    }

    // ldapsearch's LDIF output and its exit code as a last line "rc=N".
    std::string ldapsearch(const std::string& dn, const std::string& password, const std::string& filter,
                           const std::string& attributes, const std::string& url = "", const std::string& extra = "")
    {
        const std::string target = url.empty() ? "ldap://127.0.0.1:" + std::to_string(ldap_port) : url;
        return run_command("LDAPTLS_REQCERT=never timeout 60 ldapsearch -x -LLL -o nettimeout=30 -H '" + target +
                           "' " + extra + " -D '" + dn + "' -w '" + password + "' -b 'dc=x' '" + filter + "' " +
                           attributes + " 2>&1; echo rc=$?");
    }

    // ldapsearch (or ldapwhoami, or another tool of ldap-utils) against a
    // URL with simple authentication when a DN is given; the output and a
    // last line "rc=N".
    static std::string ldap_tool(const std::string& tool, const std::string& url, const std::string& dn,
                                 const std::string& password, const std::string& arguments)
    {
        const std::string bind = dn.empty() ? "" : " -D '" + dn + "' -w '" + password + "'";
        return run_command("timeout 60 " + tool + " -x -o nettimeout=30 -H '" + url + "'" + bind + " " + arguments +
                           " 2>&1; echo rc=$?");
    }

    std::string tftp(const std::string& command)
    {
        return run_command("cd tftp-client && timeout 120 "
                           "tftp -m binary 127.0.0.1 " +
                           std::to_string(tftp_port) + " -c " + command + " 2>&1; echo rc=$?");
    }

    std::string peer(const std::string& script, const std::string& arguments)
    {
        return run_command("timeout 120 /usr/bin/python3 " + peer_dir + script + " " + arguments + " 2>&1");
    }

    std::unique_ptr<served_pbx> server;
    bool with_localhost = false;  // start() adds the tenant "localhost"
    // Further shared address-book entries of a.test that start() adds:
    // first name, last name, company.
    std::vector<std::tuple<std::string, std::string, std::string>> more_shared_entries;
    int a41 = 0;
    int open_extension = 0;   // 42's "extensions" row
    int sip_port = 0, ldap_port = 0, ldaps_port = 0, tftp_port = 0;
};

std::vector<std::string> dn_lines(const std::string& ldif)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = ldif.find("dn: ", at)) != std::string::npos) {
        const size_t end = ldif.find('\n', at);
        out.push_back(ldif.substr(at + 4, end - at - 4));
        at = end;
    }
    return out;
}

TEST_F(directory_tftp_program, a_tenant_sees_its_own_directory_only)
{
    ASSERT_NO_FATAL_FAILURE(start("false"));
    const std::string all = ldapsearch("cn=41,dc=a.test", "pw-a41", "(objectClass=*)", "cn telephoneNumber");
    EXPECT_NE(all.find("rc=0"), std::string::npos) << all;
    // Sorted by display name; "Jane Jones" and "jane jones" are one entry
    // with both numbers.
    const std::vector<std::string> expected = {"cn=Ann Archer,dc=a,dc=test", "cn=jane jones,dc=a,dc=test",
                                               "cn=Jim Beam,dc=a,dc=test", "cn=Paul Private,dc=a,dc=test",
                                               "cn=Sally Shared,dc=a,dc=test"};
    EXPECT_EQ(dn_lines(all), expected) << all;
    EXPECT_NE(all.find("telephoneNumber: 42"), std::string::npos) << all;
    EXPECT_NE(all.find("telephoneNumber: 5551003"), std::string::npos) << all;
    for (const char* foreign : {"Bob", "Bonly", "5552001"})
        EXPECT_EQ(all.find(foreign), std::string::npos) << foreign << "\n" << all;

    // The address book's company (an extension's is its domain's display
    // name, empty here): asked by name in any case, and among everything
    // a request without attributes or with "*" gets.
    for (const char* attributes : {"cn Company", "", "'*'"}) {
        const std::string company = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Sally*)", attributes);
        EXPECT_EQ(dn_lines(company), std::vector<std::string>{"cn=Sally Shared,dc=a,dc=test"}) << company;
        const std::string name = *attributes == 'c' ? "Company" : "company";
        EXPECT_NE(company.find("\n" + name + ": Shared & Sons\n"), std::string::npos) << attributes << "\n" << company;
        const std::string ann = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", attributes);
        EXPECT_EQ(ann.find("ompany"), std::string::npos) << attributes << "\n" << ann;
    }

    // B's 41 sees B's directory.
    const std::string b = ldapsearch("cn=41,dc=b.test", "pw-b41", "(objectClass=*)", "cn");
    EXPECT_EQ(dn_lines(b), (std::vector<std::string>{"cn=Bea Bonly,dc=b,dc=test", "cn=Bob Baker,dc=b,dc=test"})) << b;

    // No request brings a secret out.
    for (const char* attributes : {"userPassword", "'*'", "1.1", "password ldap_pass web_pass"}) {
        const std::string out = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", attributes);
        EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
        for (const char* secret : {"pw-a41", "secret-ldap", "web-pass-value", "userPassword", "assword"})
            EXPECT_EQ(out.find(secret), std::string::npos) << attributes << ": " << out;
    }
}

TEST_F(directory_tftp_program, binds_and_their_refusals)
{
    ASSERT_NO_FATAL_FAILURE(start("false"));
    struct row {
        const char* dn;
        const char* password;
        bool accepted;
    };
    const row rows[] = {
        {"cn=41,dc=a.test", "pw-a41", true},        // the SIP password
        {"cn=41,dc=a.test", "secret-ldap", true},   // the LDAP password
        {"a.test\\42", "pw-a42", true},             // domain, backslash, user
        {"cn=41,dc=b.test", "pw-a41", false},       // A's password for B's 41
        {"cn=41,dc=a.test", "wrong", false},
        {"cn=99,dc=a.test", "pw-a41", false},
    };
    for (const row& r : rows) {
        const std::string out = ldapsearch(r.dn, r.password, "(cn=Ann*)", "cn");
        if (r.accepted)
            EXPECT_NE(out.find("rc=0"), std::string::npos) << r.dn << ": " << out;
        else
            EXPECT_NE(out.find("rc=49\n"), std::string::npos) << r.dn << ": " << out;
    }
    EXPECT_TRUE(server->output_has("Failed to bind to user cn=41,dc=b.test", 30000));
    // "dect_" and the account id, with that account's password.
    const std::string dect = "uid=dect_" + std::to_string(a41);
    EXPECT_NE(ldapsearch(dect, "pw-a41", "(cn=Ann*)", "cn").find("rc=0"), std::string::npos);
    EXPECT_NE(ldapsearch(dect, "pw-a42", "(cn=Ann*)", "cn").find("rc=49"), std::string::npos);

    // StartTLS on the plain port and TLS on the LDAPS port.
    const std::string zz = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", "cn", "", "-ZZ");
    EXPECT_EQ(dn_lines(zz), std::vector<std::string>{"cn=Ann Archer,dc=a,dc=test"}) << zz;
    const std::string ldaps = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", "cn",
                                         "ldaps://127.0.0.1:" + std::to_string(ldaps_port));
    EXPECT_EQ(dn_lines(ldaps), std::vector<std::string>{"cn=Ann Archer,dc=a,dc=test"}) << ldaps;

    // A search without a bind is answered with code 50.
    EXPECT_NE(peer("ldap_peer.py", "unbound " + std::to_string(ldap_port)).find("result 50"), std::string::npos);
}

// A DN as this directory names its entries, one "dc" per label of the
// domain, binds that domain's extension also where a tenant "localhost"
// stands in for unknown domain names; before, its first label alone named
// no domain, so the bind went to the localhost tenant's 41.
TEST_F(directory_tftp_program, a_dn_by_domain_labels_binds_its_own_tenant_beside_localhost)
{
    with_localhost = true;
    ASSERT_NO_FATAL_FAILURE(start("false"));
    const std::string url = "ldap://127.0.0.1:" + std::to_string(ldap_port);
    const std::string mine = ldap_tool("ldapwhoami", url, "cn=41,dc=a,dc=test", "pw-a41", "");
    EXPECT_NE(mine.find("dn:cn=41,dc=a,dc=test\nrc=0"), std::string::npos) << mine;
    const std::string found =
        ldap_tool("ldapsearch", url, "cn=41,dc=a,dc=test", "pw-a41", "-LLL -b 'dc=a,dc=test' '(cn=Ann*)' cn");
    EXPECT_EQ(dn_lines(found), std::vector<std::string>{"cn=Ann Archer,dc=a,dc=test"}) << found;
    // The localhost tenant's password does not open a.test's name.
    const std::string other = ldap_tool("ldapwhoami", url, "cn=41,dc=a,dc=test", "pw-l41", "");
    EXPECT_NE(other.find("rc=49"), std::string::npos) << other;
    // A name of no domain still falls back to the localhost tenant.
    const std::string fallback = ldap_tool("ldapwhoami", url, "cn=41,dc=nowhere", "pw-l41", "");
    EXPECT_NE(fallback.find("dn:cn=41,dc=localhost\nrc=0"), std::string::npos) << fallback;
}

// Wrong binds count toward the lock of the extension named, as logins by
// any other route do: once locked, its right password is refused too, with
// the code of any refused bind, while another extension still binds.
TEST_F(directory_tftp_program, wrong_binds_lock_the_extension_they_name)
{
    ASSERT_NO_FATAL_FAILURE(start("false", "<login_lock_attempts>3</login_lock_attempts>"));
    for (int i = 0; i < 3; i++)
        EXPECT_NE(ldapsearch("cn=43,dc=a.test", "wrong-" + std::to_string(i), "(cn=Ann*)", "cn").find("rc=49\n"),
                  std::string::npos);
    EXPECT_TRUE(server->output_has("Password logins of 43@a.test locked for 60 seconds after 3 failed logins", 30000))
        << read_whole("output.txt");
    for (const char* dn : {"cn=43,dc=a.test", "cn=43,dc=a,dc=test"}) {
        const std::string out = ldapsearch(dn, "pw-a43", "(cn=Ann*)", "cn");
        EXPECT_NE(out.find("rc=49\n"), std::string::npos) << dn << ": " << out;
    }
    const std::string other = ldapsearch("cn=42,dc=a.test", "pw-a42", "(cn=Ann*)", "cn");
    EXPECT_EQ(dn_lines(other), std::vector<std::string>{"cn=Ann Archer,dc=a,dc=test"}) << other;
}

TEST_F(directory_tftp_program, protocol_cases_byte_by_byte)
{
    ASSERT_NO_FATAL_FAILURE(start("false"));
    const std::string out = peer("ldap_peer.py", "raw " + std::to_string(ldap_port) + " " +
                                                     std::to_string(ldaps_port) + " 'cn=41,dc=a.test' pw-a41");
    for (const char* line : {
             "bind: 1 61 0\n",
             "modify: 2 67 53\n",                     // read-only, but answered
             "compare: 3 6f 53\n",
             "after abandon: 5\n",                    // the abandon got nothing
             "unknown extended: 6 78 1 Not Supported\n",
             "deep filter: 7 65 0\n",
             "anonymous bind: 20 61 0\n",
             "unauthenticated bind: 21 61 53\n",
             "sasl bind: 22 61 7\n",
             "critical control: 23 61 12\n",
             "search after it: 24 65 50\n",            // the anonymous bind left it unbound
             "indefinite length closes: True\n",
             "five length bytes close: True\n",
             "starttls: 8 78 0 Ok\n",
             "search after starttls: 10 65 50\n",     // the bind sent behind it was dropped
             "starttls on ldaps: 11 78 1\n",
             "unbind closes: True\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_TRUE(server->output_has("LDAP filter nested deeper than 32", 30000));
}

TEST_F(directory_tftp_program, search_filters)
{
    ASSERT_NO_FATAL_FAILURE(start("false"));
    struct row {
        const char* filter;
        const char* names;
    };
    const row rows[] = {
        {"(cn=J*)", "jane jones|Jim Beam"},
        {"(cn=ann archer)", "Ann Archer"},              // case does not count
        {"(sn=*)", "Ann Archer|jane jones|Jim Beam|Paul Private|Sally Shared"},
        {"(sn=*er)", "Ann Archer"},
        {"(sn=*iva*)", "Paul Private"},
        {"(&(cn=J*)(sn=Beam))", "Jim Beam"},
        {"(|(cn=Paul*)(telephoneNumber=42))", "Jane Jones|Paul Private"},
        {"(!(objectClass=contact))", "Ann Archer|Jane Jones|Jim Beam"},
        {"(objectClass=user)", "Ann Archer|Jane Jones|Jim Beam"},
        {"(telephoneNumber=5551002)", "Sally Shared"},
        {"(telephoneNumber>=5551002)", "jane jones|Sally Shared"},
        {"(telephoneNumber<=41)", "Ann Archer"},
        {"(fax=*)", ""},                                 // no extension has one
        {"(cn~=Ann)", ""},                               // approximate: unsupported
    };
    std::string arguments = "filters " + std::to_string(ldap_port) + " 'cn=41,dc=a.test' pw-a41";
    for (const row& r : rows)
        arguments += std::string(" '") + r.filter + "'";
    const std::string out = peer("ldap_peer.py", arguments);
    for (const row& r : rows)
        EXPECT_NE(out.find(std::string(r.filter) + "\t" + r.names + "\n"), std::string::npos)
            << r.filter << "\n" << out;
}

// Debian's slapd, started here on a loopback port with the contacts that
// a.test's 41 sees, as inetOrgPerson entries under "dc=a,dc=test", and the
// bind entry "cn=41,dc=a,dc=test" with 41's password.
class reference_directory {
public:
    reference_directory()
    {
        mkdir("slapd", 0700);
        mkdir("slapd/db", 0700);
        const std::string folder = run_command("cd slapd && pwd | tr -d '\\n'");
        write_whole("slapd/slapd.conf",
                    "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                    "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                    "pidfile " + folder + "/slapd.pid\ndatabase mdb\nmaxsize 10485760\nsuffix \"dc=a,dc=test\"\n"
                    "rootdn \"cn=admin,dc=a,dc=test\"\nrootpw admin-secret\ndirectory " + folder + "/db\n");
        auto person = [](const std::string& cn, const std::string& rest) {
            return "dn: cn=" + cn + ",dc=a,dc=test\nobjectClass: inetOrgPerson\ncn: " + cn + "\n" + rest + "\n";
        };
        write_whole("slapd/entries.ldif",
                    "dn: dc=a,dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: a\no: a\n\n"
                    "dn: cn=41,dc=a,dc=test\nobjectClass: organizationalRole\nobjectClass: simpleSecurityObject\n"
                    "cn: 41\nuserPassword: pw-a41\n\n" +
                        person("Ann Archer", "sn: Archer\ngivenName: Ann\ntelephoneNumber: 41\nmail: ann@a.test\n") +
                        person("jane jones", "cn: Jane Jones\nsn: jones\nsn: Jones\ngivenName: jane\n"
                                             "telephoneNumber: 42\ntelephoneNumber: 5551003\n") +
                        person("Jim Beam", "sn: Beam\ngivenName: Jim\ntelephoneNumber: 43\n") +
                        person("Paul Private", "sn: Private\ngivenName: Paul\ntelephoneNumber: 5551001\n") +
                        person("Sally Shared", "sn: Shared\ngivenName: Sally\ntelephoneNumber: 5551002\n"
                                               "mail: sally@shared.test\n"));
        loaded = run_command("slapadd -f slapd/slapd.conf -l slapd/entries.ldif 2>&1; echo rc=$?");
        port = free_tcp_port();
        url = "ldap://127.0.0.1:" + std::to_string(port);
        // Without -d, slapd goes to the background and writes its pid file.
        started = run_command("slapd -f slapd/slapd.conf -h '" + url + "/' 2>&1; echo rc=$?");
    }
    ~reference_directory()
    {
        const std::string pid = read_whole("slapd/slapd.pid");
        if (!pid.empty())
            run_command("kill " + pid);
    }
    reference_directory(const reference_directory&) = delete;
    reference_directory& operator=(const reference_directory&) = delete;

    int port = 0;
    std::string url, loaded, started;
};

// The LDIF's entries as "dn: ..." lines, sorted.
std::vector<std::string> sorted_dns(const std::string& ldif)
{
    std::vector<std::string> out = dn_lines(ldif);
    std::sort(out.begin(), out.end());
    return out;
}

// The "name: value" lines of one attribute, sorted.
std::vector<std::string> sorted_values(const std::string& ldif, const std::string& name)
{
    std::vector<std::string> out;
    std::istringstream lines(ldif);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + ": ", 0) == 0)
            out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// What standard clients do, beside slapd with the same contacts: the same
// result codes, the same DN form and the same entries.
TEST_F(directory_tftp_program, standard_clients_get_what_slapd_gives_them)
{
    ASSERT_NO_FATAL_FAILURE(start("false"));
    reference_directory slapd;
    ASSERT_NE(slapd.loaded.find("rc=0"), std::string::npos) << slapd.loaded;
    ASSERT_NE(slapd.started.find("rc=0"), std::string::npos) << slapd.started;
    const std::string ours = "ldap://127.0.0.1:" + std::to_string(ldap_port);
    const std::string dn = "cn=41,dc=a,dc=test";
    ASSERT_TRUE(wait_until([&] { return ldap_tool("ldapwhoami", slapd.url, "", "", "").find("rc=0") !=
                                        std::string::npos; },
                           60000))
        << "slapd never answered";

    struct query {
        const char* what;
        const char* tool;
        std::string arguments;
        std::string password;
        int code;
    };
    const std::string base = "-LLL -b 'dc=a,dc=test' ";
    const query queries[] = {
        {"a bad bind", "ldapsearch", base + "'(objectClass=person)' cn", "wrong", 49},
        {"the contacts are persons", "ldapsearch", base + "'(objectClass=person)' cn mail", "pw-a41", 0},
        {"and inetOrgPersons", "ldapsearch", base + "'(objectClass=inetOrgPerson)' cn", "pw-a41", 0},
        {"a size limit of two", "ldapsearch", base + "-z 2 '(objectClass=person)' cn", "pw-a41", 4},
        {"pages of two", "ldapsearch", "-b 'dc=a,dc=test' -E pr=2/noprompt '(objectClass=person)' cn", "pw-a41", 0},
        {"a critical control that is not offered", "ldapsearch", base + "-E '!sss=cn' '(objectClass=person)' cn",
         "pw-a41", 12},
        {"the root DSE", "ldapsearch", "-LLL -s base -b '' '(objectClass=*)' supportedLDAPVersion", "pw-a41", 0},
        {"a base that does not exist", "ldapsearch", "-LLL -s base -b 'cn=Nobody,dc=a,dc=test' cn", "pw-a41", 32},
        {"who am I", "ldapwhoami", "", "pw-a41", 0},
    };
    for (const query& q : queries) {
        const std::string mine = ldap_tool(q.tool, ours, dn, q.password, q.arguments);
        const std::string theirs = ldap_tool(q.tool, slapd.url, dn, q.password, q.arguments);
        const std::string code = "rc=" + std::to_string(q.code) + "\n";
        EXPECT_NE(mine.find(code), std::string::npos) << q.what << "\n" << mine;
        EXPECT_NE(theirs.find(code), std::string::npos) << q.what << " (slapd)\n" << theirs;
        EXPECT_EQ(count_of(mine, "\ndn: ") + (mine.rfind("dn: ", 0) == 0),
                  count_of(theirs, "\ndn: ") + (theirs.rfind("dn: ", 0) == 0))
            << q.what << "\n" << mine << "\n" << theirs;
    }

    // The same entries with the same names, and the same addresses.
    const std::string persons = base + "'(objectClass=person)' cn mail";
    const std::string mine = ldap_tool("ldapsearch", ours, dn, "pw-a41", persons);
    const std::string theirs = ldap_tool("ldapsearch", slapd.url, dn, "pw-a41", persons);
    EXPECT_EQ(sorted_dns(mine), sorted_dns(theirs)) << mine << theirs;
    EXPECT_EQ(sorted_dns(mine).size(), 5u) << mine;
    EXPECT_EQ(sorted_values(mine, "mail"), sorted_values(theirs, "mail")) << mine << theirs;
    EXPECT_EQ(sorted_values(mine, "mail"),
              (std::vector<std::string>{"mail: ann@a.test", "mail: sally@shared.test"})) << mine;

    // Two entries of five, then "Size limit exceeded".
    const std::string two = ldap_tool("ldapsearch", ours, dn, "pw-a41", base + "-z 2 '(objectClass=person)' cn");
    EXPECT_EQ(dn_lines(two).size(), 2u) << two;
    EXPECT_NE(two.find("Size limit exceeded (4)"), std::string::npos) << two;

    // Three pages, each ended by its own result, both with every entry.
    const std::string paged = "-b 'dc=a,dc=test' -E pr=2/noprompt '(objectClass=person)' cn";
    const std::string my_pages = ldap_tool("ldapsearch", ours, dn, "pw-a41", paged);
    const std::string their_pages = ldap_tool("ldapsearch", slapd.url, dn, "pw-a41", paged);
    EXPECT_EQ(count_of(my_pages, "# search result\n"), 3) << my_pages;
    EXPECT_EQ(count_of(their_pages, "# search result\n"), 3) << their_pages;
    EXPECT_EQ(count_of(my_pages, "\npagedresults: "), 3) << my_pages;
    EXPECT_EQ(sorted_dns(my_pages), sorted_dns(theirs)) << my_pages;

    // Every name returned works as a base: in base scope and in the
    // default subtree scope it finds exactly its entry, on both servers.
    for (const auto& [url, ldif] : {std::pair{ours, mine}, std::pair{slapd.url, theirs}}) {
        for (const std::string& entry : dn_lines(ldif)) {
            for (const char* scope : {"-s base", "-s sub"}) {
                const std::string again = ldap_tool("ldapsearch", url, dn, "pw-a41",
                                                    "-LLL " + std::string(scope) + " -b '" + entry +
                                                        "' '(objectClass=person)' cn");
                EXPECT_EQ(dn_lines(again), std::vector<std::string>{entry}) << url << " " << scope << "\n" << again;
                EXPECT_NE(again.find("rc=0\n"), std::string::npos) << again;
            }
        }
    }

    // The identity a bind gives, and an anonymous connection's.
    EXPECT_NE(ldap_tool("ldapwhoami", ours, dn, "pw-a41", "").find("dn:cn=41,dc=a,dc=test\nrc=0"),
              std::string::npos);
    EXPECT_NE(ldap_tool("ldapwhoami", slapd.url, dn, "pw-a41", "").find("dn:cn=41,dc=a,dc=test\nrc=0"),
              std::string::npos);
    EXPECT_NE(ldap_tool("ldapwhoami", ours, "", "", "").find("anonymous\nrc=0"), std::string::npos);
    EXPECT_NE(ldap_tool("ldapwhoami", slapd.url, "", "", "").find("anonymous\nrc=0"), std::string::npos);
    // The root DSE answers before any bind; the directory does not.
    const std::string dse = ldap_tool("ldapsearch", ours, "", "", "-LLL -s base -b '' '(objectClass=*)' +");
    EXPECT_NE(dse.find("supportedControl: 1.2.840.113556.1.4.319"), std::string::npos) << dse;
    EXPECT_NE(dse.find("rc=0"), std::string::npos) << dse;
    EXPECT_EQ(dse.find("namingContexts"), std::string::npos) << dse;
    EXPECT_NE(ldap_tool("ldapsearch", ours, "", "", base + "'(objectClass=person)'").find("rc=50"),
              std::string::npos);
    // A bound client learns its directory's name there.
    EXPECT_NE(ldap_tool("ldapsearch", ours, dn, "pw-a41", "-LLL -s base -b '' '(objectClass=*)' namingContexts")
                  .find("namingContexts: dc=a,dc=test"),
              std::string::npos);
}

// The names of entries whose display names RFC 4514 has escaped (a
// leading "#", a "+", a ",", a trailing blank) or that are not ASCII, as
// ldapsearch gives them: each one works as a base again and finds exactly
// that entry, beside the domain's suffix as well as alone, as phones send it.
TEST_F(directory_tftp_program, escaped_and_non_ascii_entry_names_work_as_bases)
{
    more_shared_entries = {{"", "", "#Hash+Co "}, {"Smith, Jr.", "", ""}, {"J\xc3\xb6rg", "M\xc3\xbcller", ""},
                           {"Lee ", "", ""}};
    ASSERT_NO_FATAL_FAILURE(start("false"));
    const std::string url = "ldap://127.0.0.1:" + std::to_string(ldap_port);
    const std::string all = ldap_tool("ldapsearch", url, "cn=41,dc=a,dc=test", "pw-a41",
                                      "-LLL -o ldif-wrap=no -b 'dc=a,dc=test' '(telephoneNumber=5553000)' cn");
    // A name that is not plain ASCII, or ends in a blank, comes in base64.
    std::vector<std::string> names;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("dn: ", 0) == 0)
            names.push_back(line.substr(4));
        else if (line.rfind("dn:: ", 0) == 0)
            names.push_back(run_command("echo '" + line.substr(5) + "' | base64 -d"));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cn=J\xc3\xb6rg M\xc3\xbcller,dc=a,dc=test", "cn=Lee\\ ,dc=a,dc=test",
                                               "cn=Smith\\, Jr.,dc=a,dc=test", "cn=\\#Hash\\+Co\\ ,dc=a,dc=test"}))
        << all;
    for (const std::string& name : names) {
        const std::string bare = name.substr(0, name.size() - std::string(",dc=a,dc=test").size());
        for (const std::string& base : {name, bare}) {
            const std::string again =
                ldap_tool("ldapsearch", url, "cn=41,dc=a,dc=test", "pw-a41",
                          "-LLL -o ldif-wrap=no -s base -b '" + base + "' '(objectClass=*)' telephoneNumber");
            EXPECT_NE(again.find("\ntelephoneNumber: 5553000\n"), std::string::npos) << base << "\n" << again;
            EXPECT_NE(again.find("rc=0\n"), std::string::npos) << base << "\n" << again;
            EXPECT_EQ(count_of(again, "dn:"), 1) << base << "\n" << again;
        }
    }
}

TEST_F(directory_tftp_program, tftp_reads_from_the_folder_and_the_model)
{
    ASSERT_NO_FATAL_FAILURE(start("false"));
    EXPECT_NE(tftp("get big.bin big.bin").find("rc=0"), std::string::npos);
    const std::string sent = read_whole("tftp/big.bin"), arrived = read_whole("tftp-client/big.bin");
    EXPECT_EQ(arrived.size(), sent.size());
    EXPECT_TRUE(arrived == sent);
    // Sizes around the block and the server's read-ahead: every byte
    // arrives, in order, however the reads fall.
    for (const size_t size : {size_t(0), size_t(511), size_t(512), size_t(32768), size_t(70001)}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; i++)
            content[i] = char((i * 13 + i / 700) & 0xff);
        const std::string name = "sized" + std::to_string(size) + ".bin";
        write_whole("tftp/" + name, content);
        EXPECT_NE(tftp("get " + name + " " + name).find("rc=0"), std::string::npos) << size;
        EXPECT_TRUE(read_whole("tftp-client/" + name) == content) << size;
    }
    EXPECT_NE(tftp("get /x x.txt").find("rc=0"), std::string::npos);
    EXPECT_EQ(read_whole("tftp-client/x.txt"), "plain x\n");
    const std::string refused = tftp("get ../pbx.xml stolen.xml");
    EXPECT_NE(refused.find("File Not Found"), std::string::npos) << refused;
    EXPECT_NE(tftp("get phone0004F2A1B2C3.cfg gen.cfg").find("rc=0"), std::string::npos);
    EXPECT_EQ(read_whole("tftp-client/gen.cfg"), "<mac>0004F2A1B2C3</mac>\n");
    EXPECT_TRUE(server->output_has("TFTP: Generated phone0004F2A1B2C3.cfg for 0004F2A1B2C3", 30000));
    // A folder in the tftp folder is no file to send: a name that the model
    // script knows is generated, any other is not found.
    run_command("mkdir -p tftp/phone0004F2A1B2C6.cfg tftp/models");
    EXPECT_NE(tftp("get phone0004F2A1B2C6.cfg folder.cfg").find("rc=0"), std::string::npos);
    EXPECT_EQ(read_whole("tftp-client/folder.cfg"), "<mac>0004F2A1B2C6</mac>\n");
    const std::string folder = tftp("get models models.txt");
    EXPECT_NE(folder.find("File Not Found"), std::string::npos) << folder;
    // A phone whose set-up window is open gets its account; one whose
    // window is shut gets nothing of any account.
    time_ns window_end = time_ns::now();
    window_end += int64_t(3600) * 1000000000;
    const std::string end_text = std::string(time_to_hex(window_end).data(), size_t(time_to_hex(window_end).length()));
    ASSERT_TRUE(server->set_cell("extensions", open_extension, "pnp_open", end_text));
    EXPECT_NE(tftp("get account0004F2A1B2C4.cfg open.cfg").find("rc=0"), std::string::npos);
    EXPECT_EQ(read_whole("tftp-client/open.cfg"), "<user>42@a.test</user>\n");
    EXPECT_NE(tftp("get account0004F2A1B2C5.cfg shut.cfg").find("rc=0"), std::string::npos);
    EXPECT_EQ(read_whole("tftp-client/shut.cfg"), "");

    // While tftp_write is "false" a write is refused at once with error 2
    // from the listener, whatever its name, and nothing is stored.
    write_whole("tftp-client/up.txt", "upload\n");
    const std::string put = tftp("put up.txt up.txt");
    EXPECT_NE(put.find("Access violation"), std::string::npos) << put;
    EXPECT_FALSE(path_exists("tftp/up.txt"));
    for (const char* name : {"evil.txt", "../evil.txt"}) {
        const std::string answer = peer("tftp_peer.py", "write " + std::to_string(tftp_port) + " " + name);
        EXPECT_NE(answer.find("answer 5 2 Access violation from the listener"), std::string::npos) << name << answer;
    }
    EXPECT_FALSE(path_exists("tftp/evil.txt"));
    EXPECT_FALSE(path_exists("evil.txt"));
}

TEST_F(directory_tftp_program, tftp_transfer_ids_repeats_and_retransmissions)
{
    ASSERT_NO_FATAL_FAILURE(start("true"));
    write_whole("tftp-client/up.txt", "upload\n");
    EXPECT_NE(tftp("put up.txt up.txt").find("rc=0"), std::string::npos);
    EXPECT_TRUE(wait_until([] { return read_whole("tftp/up.txt") == "upload\n"; }, 30000));
    // With writes on, a name outside the folder is still refused at once.
    const std::string outside = peer("tftp_peer.py", "write " + std::to_string(tftp_port) + " ../evil.txt");
    EXPECT_NE(outside.find("answer 5 2 Access violation from the listener"), std::string::npos) << outside;

    const std::string foreign = peer("tftp_peer.py", "foreign " + std::to_string(tftp_port) + " big.bin");
    EXPECT_NE(foreign.find("foreign answer 5 5 Unknown transfer ID"), std::string::npos) << foreign;
    EXPECT_NE(foreign.find("next block 2"), std::string::npos) << foreign;

    const std::string repeat = peer("tftp_peer.py", "repeat " + std::to_string(tftp_port) + " twice.bin");
    EXPECT_NE(repeat.find("acks 0 1 1 2"), std::string::npos) << repeat;
    EXPECT_TRUE(wait_until([] { return read_whole("tftp/twice.bin").size() == 522; }, 30000));
    EXPECT_TRUE(read_whole("tftp/twice.bin") == std::string(512, 'a') + std::string(10, 'b'));

    const std::string silent = peer("tftp_peer.py", "silent " + std::to_string(tftp_port) + " small.bin");
    EXPECT_NE(silent.find("sendings 4 "), std::string::npos) << silent;
    // The resends come a second apart (later on a loaded machine, never
    // sooner).
    const size_t gaps_at = silent.find("gaps ");
    ASSERT_NE(gaps_at, std::string::npos) << silent;
    std::istringstream gaps(silent.substr(gaps_at + 5));
    double gap = 0;
    int count = 0;
    while (gaps >> gap) {
        EXPECT_GE(gap, 0.9) << silent;
        count++;
    }
    EXPECT_EQ(count, 3) << silent;
    EXPECT_TRUE(server->output_has("TFTP: Retransmit timeout on 127.0.0.1:", 30000));
}

} // namespace
