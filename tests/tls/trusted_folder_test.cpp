// The operator's trusted certificates: every ".cer" file of the folder
// "certs", PEM or DER, joins the certificates that chain verification finds
// by subject; anything else there is skipped, a bad file with a log line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

using trusted_folder_test = tls_test;

std::string subject_key(const str& der)
{
    return to_std(x509_name_values(x509_certificate(der).subject).to_lower());
}

TEST_F(trusted_folder_test, certificate_files_of_the_folder_are_trusted_by_subject)
{
    reset_certificates();
    capture_log();
    // No folder: nothing, quietly.
    load_trusted_certificates();
    EXPECT_TRUE(trusted_certificates().empty());
    EXPECT_TRUE(log_texts().empty());

    ASSERT_EQ(mkdir("certs", 0700), 0);
    ASSERT_EQ(mkdir("certs/folder.cer", 0700), 0);
    const str leaf = fixture_der("leaf.pem");
    const str v1 = fixture_der("v1.pem");
    write_whole("certs/leaf.cer", fixture("leaf.pem"));
    write_whole("certs/old.CER", v1);
    write_whole("certs/notes.txt", fixture("ec_root.pem"));
    write_whole("certs/junk.cer", str("not a certificate"));
    write_whole("certs/huge.cer", str('0', (1 << 20) + 1));
    load_trusted_certificates();

    ASSERT_EQ(trusted_certificates().size(), 2u);
    const auto pem = trusted_certificates().find(from_std(subject_key(leaf)));
    ASSERT_NE(pem, trusted_certificates().end());
    EXPECT_EQ(pem->second, leaf);
    const auto der = trusted_certificates().find(from_std(subject_key(v1)));
    ASSERT_NE(der, trusted_certificates().end());
    EXPECT_EQ(der->second, v1);
    EXPECT_TRUE(log_contains("Trusted 1 certificates from certs/leaf.cer"));
    EXPECT_TRUE(log_contains("Trusted 1 certificates from certs/old.CER"));
    EXPECT_TRUE(log_contains("Could not read a certificate from certs/junk.cer"));
    EXPECT_TRUE(log_contains("Trusted certificate file certs/huge.cer is larger than 1048576 bytes, skipped"));
    EXPECT_TRUE(log_contains("Could not read a certificate from certs/huge.cer"));
    reset_certificates();
}

}  // namespace
