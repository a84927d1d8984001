// The caller's credit as a registered phone hears it: the credit code
// reads the extension's prepaid balance out, whatever its sign and however
// many zeros its cents begin with.
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class credit_readout_road : public sipp_road_test {
protected:
    // 40 (registered, password secret-40) dials the credit code *61 and
    // hangs up once it was read out; sipp's output and its exit status.
    std::string dial_credit_code()
    {
        return run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "phone_call.xml -s '*61' -key to_user '*61' -key from 40 -key from_host example.com -key to_host "
            "example.com -key extra 'Subject: credit' -au 40 -ap secret-40 -auth_uri '*61@example.com' -m 1 -t u1 "
            "-i 127.0.0.1 -p " + std::to_string(free_udp_port()) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -trace_logs -log_file phone.log -recv_timeout 60000 -timeout 120s "
            "-nostdin 2>&1; echo \"exit=$?\"");
    }
};

// The prompts the program played, in order, by their names without folder
// ("bi_3"), from its log lines "Play <folder>/<name>.wav".
std::vector<std::string> played(const std::string& log)
{
    std::vector<std::string> names;
    const std::string mark = "Play ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t end = log.find(".wav", at);
        const size_t slash = log.rfind('/', end);
        if (end == std::string::npos || slash == std::string::npos || slash < at)
            continue;
        names.push_back(log.substr(slash + 1, end - slash - 1));
    }
    return names;
}

// The words between the n-th (from 1) "ex_your_credit" and the "aa_for"
// after it, joined by blanks; empty until both were played.
std::string nth_amount(const std::vector<std::string>& names, int n)
{
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] != "ex_your_credit" || --n > 0)
            continue;
        std::string words;
        for (size_t j = i + 1; j < names.size(); j++) {
            if (names[j] == "aa_for")
                return words;
            words += (words.empty() ? "" : " ") + names[j];
        }
        return std::string();
    }
    return std::string();
}

}  // namespace

TEST_F(credit_readout_road, the_credit_code_reads_the_balance_as_it_stands)
{
    const struct {
        const char* credit;
        const char* spoken;  // the amount's prompts
    } cases[] = {
        {"3.05", "bi_3 bi_dot bi_0 bi_5"},
        {"-0.05", "bi_minus bi_0 bi_dot bi_0 bi_5"},
        {"-12.5", "bi_minus bi_12 bi_dot bi_5"},
        {"7", "bi_7"},
        // Forms the charging reads as the same money: a sign, blanks around.
        {"+7", "bi_7"},
        {" 7.5 ", "bi_7 bi_dot bi_5"},
        {"+0.25", "bi_0 bi_dot bi_20 bi_5"},
        // A million and more has no words: its digits are read.
        {"2500000", "bi_2 bi_5 bi_0 bi_0 bi_0 bi_0 bi_0"},
        {"1234567.89", "bi_1 bi_2 bi_3 bi_4 bi_5 bi_6 bi_7 bi_dot bi_80 bi_9"},
    };
    int n = 0;
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("credit_readout_road", 1);
    const int account = find_account(domain, str("40"));
    ctrl_run_mutex.unlock("credit_readout_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.credit);
        ASSERT_TRUE(server.set_cell("users", account, "credit", c.credit));
        const std::string phone = dial_credit_code();
        n++;
        std::string spoken;
        EXPECT_TRUE(wait_until([&] { return !(spoken = nth_amount(played(output()), n)).empty(); }, 60000))
            << phone << output();
        EXPECT_EQ(spoken, c.spoken);
        EXPECT_NE(read_whole("phone.log").find("final=200"), std::string::npos) << read_whole("phone.log");
    }
}

// A caller whose language has no prompts installed hears the digits of the
// extension in the language that stands in for it, as every other prompt of
// the read-out, not the silence of a folder that is not there.
TEST_F(credit_readout_road, digits_of_a_language_without_prompts_come_from_the_installed_one)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("credit_readout_road", 3);
    const int account = find_account(domain, str("40"));
    const int extension = tbl_users.get(account, col::users::id).to_int();
    tbl_users.set(account, col::users::credit, str("7"), save::now);
    tbl_extensions.set(extension, col::extensions::lang_audio, str("xq"), save::now);
    ctrl_run_mutex.unlock("credit_readout_road", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_FALSE(path_exists("audio_xq"));
    register_phone("40", free_udp_port());
    const std::string phone = dial_credit_code();
    const std::string last = "/bi_0.wav";
    ASSERT_TRUE(wait_until([&] { return output().find("aa_extension.wav") != std::string::npos &&
                                        output().find(last, output().find("aa_extension.wav")) != std::string::npos; },
                           60000))
        << phone << output();
    const std::string log = output();
    const size_t from = log.find("aa_extension.wav");
    const std::string tail = log.substr(from, log.find(last, from) + last.size() - from);
    EXPECT_EQ(tail.find("audio_xq/"), std::string::npos) << tail;
    EXPECT_NE(tail.find("Play audio_en/bi_4.wav"), std::string::npos) << tail;
    EXPECT_NE(tail.find("Play audio_en/bi_0.wav"), std::string::npos) << tail;
}
