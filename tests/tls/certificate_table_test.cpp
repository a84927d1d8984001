#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/schema.h"
#include "db/table.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/certificate_table.h"
#include "tls/client_authorities.h"
#include "tls/der.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

// The tables are declared once per process; the table of certificates
// keeps its rows across tests, so each starts from the (empty) folder of
// its own working directory.
class table_test : public tls_test {
protected:
    void SetUp() override
    {
        tls_test::SetUp();
        static bool declared = false;
        if (!declared)
            init_tables();
        declared = true;
        tbl_certificates.load("certificates");
    }
};

bool path_exists(const char* path)
{
    return access(path, F_OK) == 0;
}

unsigned mode_of(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

// A stored certificate is recognised by its first DER.
std::string stored_as(const certificate& c)
{
    if (c.chain.empty())
        return "none";
    for (const char* file : {"leaf.pem", "root.pem", "rsa_san.pem"})
        if (c.chain.front() == fixture_der(file))
            return file;
    return "other";
}

TEST_F(table_test, a_unit_in_the_subject_is_part_of_the_name)
{
    const certificate imported = import_certificate("domain", fixture("rsa_san.pem"), str());
    ASSERT_FALSE(imported.chain.empty());
    EXPECT_TRUE(certificate_exists("domain", "Voice#sip.example.com"));
    EXPECT_FALSE(certificate_exists("domain", "sip.example.com"));
}

// Everything below goes through the table "certificates" in the test's
// working directory; "restarting" reloads it from its files.
void restart()
{
    reset_certificates();
    tbl_certificates.load("certificates");
    load_default_certificates();
    load_certificate_table(false);
}

TEST_F(table_test, contents_survive_a_restart)
{
    restart();
    table& rows = tbl_certificates;
    // A new table gets the trusted certificates: the intermediate, the
    // public roots and the built-in root, once each.
    EXPECT_EQ(rows.count("subject", "Sectigo RSA Organization Validation Secure Server CA"), 1);
    EXPECT_EQ(rows.count("subject", "USERTrust RSA Certification Authority"), 1);
    EXPECT_EQ(rows.count("subject", "Tarvu Root CA"), 1);
    EXPECT_TRUE(certificate_exists("server", "usertrust rsa certification authority"));
    const int seeded = rows.row_count();
    EXPECT_GT(seeded, 100);

    ASSERT_FALSE(import_certificate("domain", fixture("leaf.pem"), fixture("leaf_pkcs1.key")).chain.empty());
    ASSERT_FALSE(import_certificate("client", fixture("root.pem"), str()).chain.empty());
    ASSERT_FALSE(import_certificate("default", fixture("rsa_san.pem"), str()).chain.empty());
    EXPECT_TRUE(import_certificate("domain", fixture("leaf.pem"), fixture("ecleaf_sec1.key")).chain.empty());
    // A row with an empty subject is deleted at the next start.
    const int blank = rows.new_row(false);
    rows.set(blank, "subject", " \t", save::later);
    rows.set(blank, "type", "server", save::now);

    // The private key is kept encrypted in the row file.
    const int leaf_row = rows.find_first_2col("subject", "leaf.example.com", "type", "domain");
    ASSERT_NE(leaf_row, 0);
    int status = 0;
    const std::string file = run("cat certificates/" + std::to_string(leaf_row) + ".xml", status);
    EXPECT_EQ(file.find("PRIVATE KEY"), std::string::npos);

    restart();
    EXPECT_FALSE(rows.row_exists(blank));
    EXPECT_EQ(rows.row_count(), seeded + 3);
    const certificate domain = get_certificate("domain", "leaf.example.com", false);
    EXPECT_EQ(stored_as(domain), "leaf.pem");
    EXPECT_EQ(domain.rsa_n.length(), 256);   // the key came back
    EXPECT_EQ(stored_as(get_certificate("client", "Fixture Root", false)), "root.pem");
    EXPECT_EQ(stored_as(get_certificate("default", "", false)), "rsa_san.pem");
    EXPECT_TRUE(certificate_exists("server", "Sectigo RSA Organization Validation Secure Server CA"));

    // The reset writes the trusted certificates again without doubling them.
    load_certificate_table(true);
    EXPECT_EQ(rows.row_count(), seeded + 3);

    delete_certificate("domain", "leaf.example.com");
    restart();
    EXPECT_FALSE(certificate_exists("domain", "leaf.example.com"));
    EXPECT_EQ(rows.row_count(), seeded + 2);
}

// A first start killed while seeding leaves the rows of the first
// certificates and no "seeded.txt"; the next start completes the set
// without doubling a row. Once complete, a root the operator deletes stays
// deleted.
TEST_F(table_test, a_seeding_cut_short_is_completed_at_the_next_start)
{
    restart();
    table& rows = tbl_certificates;
    const int seeded = rows.row_count();
    ASSERT_GT(seeded, 100);
    EXPECT_TRUE(path_exists("certificates/seeded.txt"));
    EXPECT_EQ(mode_of("certificates/seeded.txt"), 0600u);

    // What a kill after the tenth row leaves behind.
    const int first = rows.first();
    for (int row = rows.last(); row != 0 && row > first + 9; row = rows.last())
        rows.delete_row(row);
    ASSERT_EQ(rows.row_count(), 10);
    ASSERT_EQ(unlink("certificates/seeded.txt"), 0);
    restart();
    EXPECT_EQ(rows.row_count(), seeded);
    EXPECT_EQ(rows.count("subject", "USERTrust RSA Certification Authority"), 1);
    EXPECT_EQ(rows.count("subject", "Tarvu Root CA"), 1);
    EXPECT_TRUE(certificate_exists("server", "usertrust rsa certification authority"));
    EXPECT_TRUE(path_exists("certificates/seeded.txt"));

    // The operator's deletion is kept across a restart.
    rows.delete_row(rows.find_first("subject", "USERTrust RSA Certification Authority"));
    restart();
    EXPECT_EQ(rows.count("subject", "USERTrust RSA Certification Authority"), 0);
    EXPECT_EQ(rows.row_count(), seeded - 1);
}

TEST_F(table_test, install_root_ca_certificate_writes_one_row)
{
    table& rows = tbl_certificates;
    rows.load("certificates");
    install_root_ca_certificate();
    install_root_ca_certificate();
    EXPECT_EQ(rows.count("subject", "Tarvu Root CA"), 1);
    EXPECT_EQ(to_std(rows.get(rows.find_first("subject", "Tarvu Root CA"), "type")), "server");
    EXPECT_TRUE(certificate_exists("server", "tarvu root ca"));
}

// A new table gets this system's device authority as its one "client" row,
// and its subject is the one client-certificate authority; an
// administrator's "client" certificate adds its subject, its deletion takes
// it away again, and a restart names what the rows hold. Nothing stands for
// a phone maker's published root.
TEST_F(table_test, client_rows_are_the_authorities_of_certificate_requests)
{
    restart();
    table& rows = tbl_certificates;
    EXPECT_EQ(rows.find_all("type", "client").size(), 1u);
    const int fenk = rows.find_first("subject", "Fenk Technology AG CA");
    ASSERT_NE(fenk, 0);
    EXPECT_EQ(to_std(rows.get(fenk, "type")), "client");
    EXPECT_EQ(rows.count("subject", "Polycom Root CA"), 0);
    EXPECT_EQ(rows.count("subject", "Yealink Equipment Issuing CA"), 0);
    const certificate own = get_certificate("client", "Fenk Technology AG CA", false);
    ASSERT_FALSE(own.chain.empty());
    const str own_name = der_encode(0x30, own.get_subject_der());
    EXPECT_EQ(client_ca_names, std::set<str>({own_name}));

    ASSERT_FALSE(import_certificate("client", fixture("root.pem"), str()).chain.empty());
    const str fixture_name = der_encode(0x30, get_certificate("client", "Fixture Root", false).get_subject_der());
    EXPECT_EQ(client_ca_names, std::set<str>({own_name, fixture_name}));
    // The request's field: the list length, then each name with its own.
    const str field = client_ca_names_field();
    EXPECT_EQ(field.length(), 2 + 2 + own_name.length() + 2 + fixture_name.length());
    EXPECT_EQ((uint8_t(field.at(0)) << 8) | uint8_t(field.at(1)), field.length() - 2);

    restart();
    EXPECT_EQ(client_ca_names, std::set<str>({own_name, fixture_name}));
    delete_certificate("client", "Fixture Root");
    EXPECT_EQ(client_ca_names, std::set<str>({own_name}));
    restart();
    EXPECT_EQ(client_ca_names, std::set<str>({own_name}));
    set_client_ca_names({});
    EXPECT_EQ(to_std(client_ca_names_field()), std::string(2, '\0'));
}

}  // namespace
