#include "tls_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/der.h"

void tls_test::SetUp()
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir = cwd;
    char templ[] = "/tmp/pbx_tls_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    capture_log();
    reset_certificates();
}

void tls_test::TearDown()
{
    reset_certificates();
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string fixture_path(const std::string& name)
{
    return std::string(PBX_TEST_DATA) + "/tls/" + name;
}

str fixture(const std::string& name)
{
    std::ifstream in(fixture_path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return from_std(ss.str());
}

str fixture_der(const std::string& name)
{
    const std::vector<str> blocks = pem_decode_blocks(fixture(name), "BEGIN CERTIFICATE", "END CERTIFICATE");
    EXPECT_FALSE(blocks.empty()) << name;
    return blocks.empty() ? str() : blocks.front();
}

void capture_log()
{
    logging_active = true;
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(100000);
    clear_log();
    // A line repeated from an earlier test would be folded into it.
    global_log.last_text = str();
    global_log.last_extra = str();
    global_log.repeat_count = 0;
}

str from_std(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

std::string hex(const str& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        out += digits[bytes.at(i) >> 4];
        out += digits[bytes.at(i) & 15];
    }
    return out;
}

void write_whole(const std::string& path, const str& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << to_std(data);
}

std::string run(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

void reset_certificates()
{
    certificate_store().clear();
    builtin_rsa_certificate() = certificate();
    builtin_ec_certificate() = certificate();
    trusted_certificates().clear();
}
