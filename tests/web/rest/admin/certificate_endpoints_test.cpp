// The certificates endpoint through the HTTP request handler, with a
// certificate and key that openssl makes.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "admin_stand.h"
#include "script/acme_renew.h"
#include "support/script_probe.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/client_authorities.h"
#include "tls/der.h"

namespace {

std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text)
        out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return out + "\"";
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class certificate_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        const std::string base = "cert-test-" + std::to_string(getpid());
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + base + ".key -out " + base +
                                    ".pem -days 30 -subj /CN=pbx.test >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
        cert = read_all(base + ".pem");
        key = read_all(base + ".key");
        std::remove((base + ".pem").c_str());
        std::remove((base + ".key").c_str());
        for (int row = tbl_certificates.first(); row != 0; row = tbl_certificates.first())
            tbl_certificates.delete_row(row);
    }
    std::string upload(const std::string& type, const std::string& public_text, const std::string& private_text)
    {
        return ask("POST", "/rest/system/certs",
                   "{\"type\":\"" + type + "\",\"public\":" + json_text(public_text) + ",\"private\":" +
                       json_text(private_text) + "}",
                   main_admin);
    }
    std::string cert, key;
};

TEST_F(certificate_endpoints_test, uploads_are_kept_by_name_and_kind_and_the_key_never_leaves)
{
    struct row {
        const char* type;
        bool with_key;
        const char* status;
        int rows;
    } rows[] = {
        {"domain", true, "HTTP/1.1 200 Ok", 1},
        {"domain", true, "HTTP/1.1 200 Ok", 1},
        {"default", true, "HTTP/1.1 200 Ok", 2},
    };
    for (const row& r : rows) {
        EXPECT_EQ(status_of(upload(r.type, cert, r.with_key ? key : "")), r.status) << r.type;
        EXPECT_EQ(tbl_certificates.size(), r.rows) << r.type;
    }
    EXPECT_TRUE(certificate_exists(str("domain"), str("pbx.test")));
    // A key of another certificate, or no certificate at all.
    EXPECT_EQ(status_of(upload("domain", cert, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(upload("domain", "no certificate", "")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(tbl_certificates.size(), 2);

    const int id = tbl_certificates.first();
    const std::string list = body_of(ask("GET", "/rest/system/certs", "", main_admin));
    EXPECT_EQ(list.rfind("[{\"id\":" + std::to_string(id) +
                             ",\"subject\":\"pbx.test\",\"type\":\"domain\",\"cert\":\"certificate.cert\"}",
                         0),
              0u)
        << list;
    const std::string typed = body_of(ask("GET", "/rest/system/certs?type=domain", "", main_admin));
    EXPECT_NE(typed.find("\"issuer\":\"pbx.test\",\"subject\":\"pbx.test\",\"until\":"), std::string::npos) << typed;
    const std::string download = ask("GET", "/rest/system/certs?id=" + std::to_string(id), "", main_admin);
    EXPECT_EQ(body_of(download), cert);
    EXPECT_NE(download.find("application/x-x509-ca-cert"), std::string::npos);
    EXPECT_NE(body_of(ask("GET", "/rest/system/certs?adr=pbx.test&type=domain", "", main_admin)).find("\"scheme\":"),
              std::string::npos);
    for (const auto& [text, extra] : logged(""))
        EXPECT_EQ((text + extra).find("PRIVATE KEY"), std::string::npos) << text;

    record_acme_calls();
    EXPECT_EQ(body_of(ask("POST", "/rest/system/certs",
                          "{\"type\":\"renew\",\"id\":\"" + std::to_string(id) + "\",\"name\":\"b.test\",\"names\":[\"c\",1]}",
                          main_admin)),
              "true");
    // In list order; the name that is no text names no certificate.
    const std::vector<std::string> renewed = script_records_of("acme ");
    ASSERT_EQ(renewed.size(), 3u);
    EXPECT_EQ(renewed[0], "acme renew pbx.test");
    tbl_webpages.clear();

    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/certs?id=" + std::to_string(id), "", main_admin)), "\"ok\"");
    EXPECT_FALSE(tbl_certificates.row_exists(id));
    EXPECT_FALSE(certificate_exists(str("domain"), str("pbx.test")));
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/certs?id=" + std::to_string(id), "", main_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/certs", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

// A "client" certificate an administrator uploads is an authority that the
// certificate requests name; deleting it takes the name away.
TEST_F(certificate_endpoints_test, a_client_certificate_names_an_authority_until_it_is_deleted)
{
    set_client_ca_names({});
    EXPECT_EQ(status_of(upload("client", cert, "")), "HTTP/1.1 200 Ok");
    certificate parsed;
    ASSERT_TRUE(parsed.load(str("default"), str(cert.c_str()), str()));
    const str name = der_encode(0x30, parsed.get_subject_der());
    EXPECT_EQ(client_ca_names, std::set<str>({name}));
    EXPECT_NE(client_ca_names_field().find(name), -1);
    const int id = tbl_certificates.first();
    ASSERT_EQ(text(tbl_certificates.get(id, str("type"))), "client");
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/certs?id=" + std::to_string(id), "", main_admin)), "\"ok\"");
    EXPECT_TRUE(client_ca_names.empty());
}

} // namespace
