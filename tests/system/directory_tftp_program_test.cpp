// The started program's directory (LDAP) and TFTP servers, reached by
// their real clients: ldapsearch and python3-ldap3 against two tenants on
// the LDAP, StartTLS and LDAPS ports, tftp-hpa and a raw python TFTP peer
// against the TFTP port.
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/accounts.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "script/model_hooks.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const std::string peer_dir = PBX_SOURCE_DIR "/tests/system/";

class directory_tftp_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // Two tenants: a.test (41 Ann Archer, 42 Jane Jones, 43 Jim Beam,
    // personal and shared address-book entries) and b.test (41 Bob Baker
    // and a shared entry). tftp_write as given.
    void start(const std::string& tftp_write)
    {
        // A fresh folder wants fresh tables, cleared before the program
        // is forked so that it holds none of an earlier test's rows.
        declare_tables();
        ctrl_run_mutex.lock("directory_tftp_program", 3);
        clear_all_tables();
        ctrl_run_mutex.unlock("directory_tftp_program", 4);
        server = std::make_unique<served_pbx>([] {
            model_hooks_stand_in.tftp_prefix = str("phone");
            model_hooks_stand_in.tftp_suffix = str(".cfg");
            model_hooks_stand_in.tftp_response = str("phone.xml");
        });
        const int a = prepare_call_tables("a.test", {{"41", "pw-a41", ""}, {"42", "pw-a42", ""}, {"43", "pw-a43", ""}},
                                          {}, {});
        ASSERT_NE(a, 0);
        const int b = prepare_call_tables("b.test", {{"41", "pw-b41", ""}}, {}, {});
        ASSERT_NE(b, 0);
        ctrl_run_mutex.lock("directory_tftp_program", 1);
        // The model's template, stored as the system's own copy.
        const int page = tbl_webpages.new_row(true);
        tbl_webpages.set(page, col::webpages::name, str("phone.xml"), true, false);
        tbl_webpages.set(page, col::webpages::content, str("<mac>{mac}</mac>\n"), true, false);
        auto name = [](int domain, const char* user, const char* first, const char* last) {
            const int account = find_account(domain, str(user));
            const int ext = tbl_users.get(account, col::users::id).to_int();
            tbl_extensions.set(ext, str("first_name"), str(first), true, false);
            tbl_extensions.set(ext, str("display_name"), str(last), true, false);
            tbl_extensions.set(ext, str("ldap_pass"), str("secret-ldap"), true, false);
            tbl_extensions.set(ext, str("web_pass"), str("web-pass-value"), true, false);
            return account;
        };
        a41 = name(a, "41", "Ann", "Archer");
        name(a, "42", "Jane", "Jones");
        name(a, "43", "Jim", "Beam");
        name(b, "41", "Bob", "Baker");
        auto book = [](int domain, int owner, const char* first, const char* last, const char* number) {
            const int row = tbl_adrbook.new_row(true);
            tbl_adrbook.set(row, str("domain"), str(domain, 0), true, false);
            tbl_adrbook.set(row, str("user"), owner ? str(owner, 0) : str(), true, false);
            tbl_adrbook.set(row, str("first"), str(first), true, false);
            tbl_adrbook.set(row, str("name"), str(last), true, false);
            tbl_adrbook.set(row, str("number"), str(number), true, false);
        };
        book(a, a41, "Paul", "Private", "5551001");
        book(a, 0, "Sally", "Shared", "5551002");
        book(a, 0, "jane", "jones", "5551003");  // merges with the extension
        book(b, 0, "Bea", "Bonly", "5552001");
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
                                          "</ip_tftp_port><tftp_write>" + tftp_write + "</tftp_write>");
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
    int a41 = 0;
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
    start("false");
    const std::string all = ldapsearch("cn=41,dc=a.test", "pw-a41", "(objectClass=*)", "cn telephoneNumber");
    EXPECT_NE(all.find("rc=0"), std::string::npos) << all;
    // Sorted by display name; "Jane Jones" and "jane jones" are one entry
    // with both numbers.
    const std::vector<std::string> expected = {"cn=Ann Archer", "cn=jane jones", "cn=Jim Beam", "cn=Paul Private",
                                               "cn=Sally Shared"};
    EXPECT_EQ(dn_lines(all), expected) << all;
    EXPECT_NE(all.find("telephoneNumber: 42"), std::string::npos) << all;
    EXPECT_NE(all.find("telephoneNumber: 5551003"), std::string::npos) << all;
    for (const char* foreign : {"Bob", "Bonly", "5552001"})
        EXPECT_EQ(all.find(foreign), std::string::npos) << foreign << "\n" << all;

    // B's 41 sees B's directory.
    const std::string b = ldapsearch("cn=41,dc=b.test", "pw-b41", "(objectClass=*)", "cn");
    EXPECT_EQ(dn_lines(b), (std::vector<std::string>{"cn=Bea Bonly", "cn=Bob Baker"})) << b;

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
    start("false");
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
            EXPECT_NE(out.find("rc=1\n"), std::string::npos) << r.dn << ": " << out;
    }
    EXPECT_TRUE(server->output_has("Failed to bind to user cn=41,dc=b.test", 30000));
    // "dect_" and the account id, with that account's password.
    const std::string dect = "uid=dect_" + std::to_string(a41);
    EXPECT_NE(ldapsearch(dect, "pw-a41", "(cn=Ann*)", "cn").find("rc=0"), std::string::npos);
    EXPECT_NE(ldapsearch(dect, "pw-a42", "(cn=Ann*)", "cn").find("rc=1"), std::string::npos);

    // StartTLS on the plain port and TLS on the LDAPS port.
    const std::string zz = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", "cn", "", "-ZZ");
    EXPECT_EQ(dn_lines(zz), std::vector<std::string>{"cn=Ann Archer"}) << zz;
    const std::string ldaps = ldapsearch("cn=41,dc=a.test", "pw-a41", "(cn=Ann*)", "cn",
                                         "ldaps://127.0.0.1:" + std::to_string(ldaps_port));
    EXPECT_EQ(dn_lines(ldaps), std::vector<std::string>{"cn=Ann Archer"}) << ldaps;

    // A search without a bind is answered with code 50.
    EXPECT_NE(peer("ldap_peer.py", "unbound " + std::to_string(ldap_port)).find("result 50"), std::string::npos);
}

TEST_F(directory_tftp_program, protocol_cases_byte_by_byte)
{
    start("false");
    const std::string out = peer("ldap_peer.py", "raw " + std::to_string(ldap_port) + " " +
                                                     std::to_string(ldaps_port) + " 'cn=41,dc=a.test' pw-a41");
    for (const char* line : {
             "bind: 1 61 0\n",
             "modify: 2 67 53\n",                     // read-only, but answered
             "compare: 3 6f 53\n",
             "after abandon: 5\n",                    // the abandon got nothing
             "unknown extended: 6 78 1 Not Supported\n",
             "deep filter: 7 65 0\n",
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
    start("false");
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

TEST_F(directory_tftp_program, tftp_reads_from_the_folder_and_the_model)
{
    start("false");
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
    start("true");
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
