#include "db_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/random.h"

void db_test::SetUp()
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir = cwd;
    char templ[] = "/tmp/pbx_db_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

void db_test::TearDown()
{
    use_system_random();
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

void capture_log()
{
    logging_active = true;
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(100000);
    clear_log();
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_whole(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

str from_std(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

static unsigned char counting_next;

static void counting_source(void* out, size_t len)
{
    auto* p = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < len; i++)
        p[i] = counting_next++;
}

void use_counting_random(unsigned char start)
{
    counting_next = start;
    set_random_source(counting_source);
}

void use_system_random()
{
    set_random_source(nullptr);
}
