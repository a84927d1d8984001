// parse_ip and the address printers against python3's ipaddress module, a
// standard reference implementation. Rows whose "ours" column is filled are
// deliberate differences of the system's address text: they must differ
// from python and give exactly the value in the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "net_peer_fixture.h"
#include "support/missing_tool.h"

namespace {

struct row {
    const char* text;
    const char* ours;     // nullptr: must agree with python
    const char* why;
};

const row rows[] = {
    {"192.0.2.1", nullptr, ""},
    {"0.0.0.0", nullptr, ""},
    {"255.255.255.255", nullptr, ""},
    {"10.1.2.3", nullptr, ""},
    {"::", nullptr, ""},
    {"::1", nullptr, ""},
    {"1::", nullptr, ""},
    {"2001:db8::1", nullptr, ""},
    {"2001:DB8::1", nullptr, "upper case prints in lower case"},
    {"[2001:db8::1]", "2001:db8::1", "brackets are unwrapped; python refuses them"},
    {"fe80::1", nullptr, ""},
    {"2001:0db8:0000:0000:0000:ff00:0042:8329", nullptr, "leading zeros dropped"},
    {"1:0:0:2:0:0:0:3", nullptr, "the longest zero run is compressed"},
    {"1:0:0:2:0:0:3:4", nullptr, "of two equal runs the first"},
    {"fe80:0:0:0:1:0:0:0", nullptr, ""},
    {"1:2:3:4:5:6:7:8", nullptr, "no zero group"},
    {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7", "a single zero group is compressed too (RFC 5952 keeps it)"},
    {"2001:db8:0:1:1:1:1:1", "2001:db8::1:1:1:1:1", "a single zero group is compressed too"},
    {"::ffff:1.2.3.4", "::ffff:304", "a dotted IPv4 tail is read as hex digits with dots as 0"},
    {"1.2.3.300", "1.2.3.44", "each field keeps its low 8 bits; python refuses the value"},
    {"1.2.3.4:5060", "1.2.3.4", "a port after an IPv4 address is ignored"},
    {"10.1", "10.1.0.0", "missing fields read as 0"},
    {"pbx.example.com", "0.0.0.0", "a host name gives 0.0.0.0; callers test is_address_literal first"},
    {"", "0.0.0.0", "the empty text gives 0.0.0.0"},
    {"1:2:3", "1::2:3", "without \"::\" the zeros go after the first group"},
    {"010.001.002.003", "10.1.2.3", "leading zeros read as decimal; python refuses them"},
};

std::string t(const str& value)
{
    return std::string(value.data(), static_cast<size_t>(value.length()));
}

// One python run answers every row: the compressed text of the address, or
// "invalid".
std::vector<std::string> ask_python()
{
    char script_name[] = "/tmp/pbx-ipaddress-XXXXXX";
    const int fd = mkstemp(script_name);
    close(fd);
    {
        std::ofstream script(script_name);
        script << "import ipaddress, sys\n"
                  "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                  "    try:\n"
                  "        print(str(ipaddress.ip_address(line)))\n"
                  "    except ValueError:\n"
                  "        print('invalid')\n";
    }
    char input_name[] = "/tmp/pbx-ipaddress-in-XXXXXX";
    const int in_fd = mkstemp(input_name);
    close(in_fd);
    {
        std::ofstream input(input_name);
        for (const row& r : rows)
            input << r.text << "\n";
    }
    std::vector<std::string> answers;
    FILE* p = popen((std::string(python3_program) + " " + script_name + " < " + input_name).c_str(), "r");
    if (p) {
        char line[256];
        while (fgets(line, sizeof line, p)) {
            std::string answer(line);
            if (!answer.empty() && answer.back() == '\n')
                answer.pop_back();
            answers.push_back(answer);
        }
        pclose(p);
    }
    unlink(script_name);
    unlink(input_name);
    return answers;
}

const std::vector<std::string>& python_answers()
{
    static const std::vector<std::string> answers = ask_python();
    return answers;
}

TEST(ip_address_python, parse_and_print_agree_with_ipaddress)
{
    const std::vector<std::string>& answers = python_answers();
    if (answers.empty())
        SKIP_FOR_MISSING_TOOL() << "python3 is not available";
    ASSERT_EQ(answers.size(), std::size(rows));
    for (size_t i = 0; i < answers.size(); i++) {
        const row& r = rows[i];
        const std::string ours = t(ip_to_string(parse_ip(str(r.text)), false));
        if (!r.ours) {
            EXPECT_EQ(ours, answers[i]) << "text \"" << r.text << "\"";
        } else {
            EXPECT_EQ(ours, r.ours) << "text \"" << r.text << "\"";
            EXPECT_NE(ours, answers[i]) << "no longer a difference: \"" << r.text << "\" (" << r.why << ")";
        }
    }
}

TEST(ip_address_python, endpoint_text_is_address_colon_port)
{
    const std::vector<std::string>& answers = python_answers();
    if (answers.empty())
        SKIP_FOR_MISSING_TOOL() << "python3 is not available";
    for (size_t i = 0; i < answers.size(); i++) {
        if (rows[i].ours)
            continue;
        const str bytes = parse_ip(str(rows[i].text));
        const std::string expected =
            bytes.length() == 16 ? "[" + answers[i] + "]:5061" : answers[i] + ":5061";
        EXPECT_EQ(t(ip_address(bytes, 5061).to_string()), expected);
    }
}

TEST(ip_address_python, address_literals)
{
    struct literal {
        const char* text;
        bool is_literal;
    };
    const literal cases[] = {
        {"192.0.2.1", true},  {"[2001:db8::1]", true}, {"::", true},         {"fe80::1", true},
        {"pbx.local", false}, {"", false},             {"1.2.3", false},     {"1.2.3.256", false},
        {"::ffff:1.2.3.4", false}, {"fe80::1%eth0", false}, {"[]", false},  {"1:2:3:4:5:6:7:8:9", false},
        {" 1.2.3.4", false},
    };
    for (const literal& c : cases)
        EXPECT_EQ(is_address_literal(str(c.text)), c.is_literal) << c.text;
}

} // namespace
