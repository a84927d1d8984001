// The script host through the started program, with the small scripts of
// tests/data/scripts in its script folder ("js/"): each caller of a script
// function is driven through its own program path (a REST request, a
// provisioning request, a TFTP read, a call between sipp phones ...), and
// the test checks the arguments the script recorded, the effect of what
// the script gave back, and, with the script told to throw, the quoted
// log line and the caller's failure path. The scripts' recorder
// (recorder.js) is read and steered through the guest login event, itself
// one of the callers.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/extcall/place_external_call.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/former_buttons.h"
#include "support/sipp_run.h"
#include "system/threads.h"

namespace {

const char* const trunk_address = "127.0.0.5";
const char* const admin = "admin:password";  // pw_pass below is MD5("password")
const char* const phone_mac = "0004F2AB0001";  // assigned to 40
const char* const new_mac = "0004F2AB0099";    // assigned to nobody
const char* const old_phone_mac = "0004F2AB0002";  // 40's phone of a former model

// "extcall": places the call as the external call does (with the trunk's
// header script), since the class's own start is not the program's yet.
void place_through_trunk(int call, const call_start& how)
{
    dial_plan_result result;
    int leg = 0;
    place_external_call(result, leg, call, how.leg, tbl_cobjs.get(call, col::cobjs::iu).to_int(), how.text, INT_MIN,
                        false);
    if (result.code != 0)
        hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

// Public: the caller cases reach into it from their lambdas.
class script_host_program : public sipp_road_test {
public:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        if (IsSkipped())
            return;
        http_port = free_tcp_port();
        tftp_port = free_udp_port();
        trunk_port = free_udp_port();
        dhcp_port = free_udp_port();
    }
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    // The script folder from tests/data/scripts, the tables (domain
    // example.com with extensions 40 and 41, agent group 50, attendant 500,
    // the trunk "carrier" with its code, an assigned phone) and the
    // program, started with HTTP and TFTP on loopback.
    void start_program(const std::string& extra_settings = "")
    {
        std::filesystem::create_directories("js");
        for (const auto& entry : std::filesystem::directory_iterator(std::string(PBX_TEST_DATA) + "/scripts"))
            std::filesystem::copy_file(entry.path(), "js/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        if (prepare_scripts)
            prepare_scripts();
        put_program_data_file();
        server = std::make_unique<served_pbx>([] {
            call_class extcall = *find_call_class(str("extcall"));
            extcall.start = place_through_trunk;
            set_call_class(extcall);
        });
        const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
        domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
            {{"carrier", trunk_address, "",
              "<code>carrier</code><reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer +
                  "</outbound_proxy>"}},
            {{"country_code", "1"}, {"area_code", "212"}, {"spamreject", "true"}, {"sms_enabled", "true"},
             {"sms_ani", "+12125550123"}, {"cdr_as_att", "charts"}, {"mb_prefix", "8"}});
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("script_host_program", 1);
        // 41's number for text messages.
        tbl_users.set(find_account(domain, str("41")), str("sani"), str("+12125550141"), save::now);
        const int forty = find_account(domain, str("40"));
        const int ext = tbl_users.get(forty, col::users::id).to_int();
        tbl_extensions.set(ext, str("email_address"), str("forty@example.com"), save::now);
        tbl_extensions.set(ext, str("web_pass"), str("web-40-pass"), save::now);
        // 42's mailbox: its voicemails are mailed, and told by SMS to its
        // cell phone (which the program never calls).
        const int forty_two = find_account(domain, str("42"));
        tbl_extensions.set(tbl_users.get(forty_two, col::users::id).to_int(), str("email_address"),
                           str("forty-two@example.com"), save::now);
        tbl_extensions.set(tbl_users.get(forty_two, col::users::id).to_int(), str("cell_in"), str("+12125550142"),
                           save::now);
        // The IVR node 60, whose greeting a row names.
        const str node = create_user(domain, 0, {str("60")}, str("ivrnodes"), true, false);
        ASSERT_TRUE(node.is_integer());
        ivr_node = tbl_ivrnodes.new_row(true);
        tbl_users.set(node.to_int(), col::users::id, str(ivr_node, 0), save::now);
        // A bill plan whose every number costs 0.10 a minute, for the domain
        // to take on when a row asks for it.
        bill_plan = tbl_billcfg.new_row(true);
        tbl_billcfg.set(bill_plan, col::billcfg::rates,
                        str("name,destination,price,interval,connect,type\nworld,*,0.10,60,,\n"), save::now);
        // A second phone of 40 that an older version knew as "old-Old1",
        // whose former key list the domain kept (under that name, not
        // assigned to 40): the list is offered to upgrade.js.
        const int old_phone = tbl_macs.new_row(true);
        tbl_macs.set(old_phone, col::macs::adr, str(old_phone_mac), save::now);
        tbl_macs.set(old_phone, col::macs::user, str(forty, 0), save::now);
        tbl_macs.set(old_phone, col::macs::domain, str(domain, 0), save::now);
        tbl_macs.set(old_phone, col::macs::vendor, str("Acme"), save::now);
        tbl_macs.set(old_phone, col::macs::model, str("Old1"), save::now);
        {
            table former_keys(true), former_lists(true);
            open_former_button_files(former_keys, former_lists);
            for (const auto& [key, number, type, parameter, label] :
                 {std::tuple{1, "1", "speed", "41", "Desk"}, std::tuple{2, "2", "speed", "50", "Queue"}}) {
                former_keys.set(key, str("profile"), str("3"), save::later);
                former_keys.set(key, str("number"), str(number), save::later);
                former_keys.set(key, str("type"), str(type), save::later);
                former_keys.set(key, str("parameter"), str(parameter), save::later);
                former_keys.set(key, str("label"), str(label), save::now);
            }
            former_lists.set(3, str("domain"), str(domain, 0), save::later);
            former_lists.set(3, str("name"), str("old-Old1"), save::now);
        }
        for (const auto& [name, type, table] :
             {std::tuple{"50", "acds", &tbl_acds}, std::tuple{"500", "attendants", &tbl_attendants}}) {
            const str made = create_user(domain, 0, {str(name)}, str(type), true, false);
            ASSERT_TRUE(made.is_integer());
            tbl_users.set(made.to_int(), col::users::id, str(table->new_row(true), 0), save::now);
        }
        const int mac = tbl_macs.new_row(true);
        tbl_macs.set(mac, col::macs::adr, str(phone_mac), save::now);
        tbl_macs.set(mac, col::macs::user, str(forty, 0), save::now);
        tbl_macs.set(mac, col::macs::domain, str(domain, 0), save::now);
        tbl_macs.set(mac, col::macs::pass, str("macpass-1"), save::now);
        // The template model.js names for a TFTP read, and the phone file of
        // the plug-and-play description that HTTP requests ask for.
        for (const auto& [name, content] :
             {std::pair{"acme.cfg", "acme mac={mac}\n"}, std::pair{"phone.cfg", "phone mac={mac} zone={timezone eu}\n"},
              std::pair{"pnp.xml", "<plug-and-play><file name=\"phone.cfg\"><vendor>Acme</vendor>"
                                   "<pattern mac=\"0\">############.cfg</pattern></file></plug-and-play>"},
              // The installation's voicemail notice, with an SMS copy.
              std::pair{"email_voicemail.htm",
                        "<html><head><title>Voicemail from {ssi htmvar from}</title></head>"
                        "{ssi header sms}Voicemail from {ssi variable dest} for {ssi variable ext}{ssi header}"
                        "<body><p>{ssi htmvar duration} seconds in mailbox {ssi htmvar ext}.</p>"
                        "{ssi start transscript true}<p>Transcript: {ssi htmvar text}</p>{ssi stop transscript true}"
                        "</body></html>"}}) {
            const int page = tbl_webpages.new_row(true);
            tbl_webpages.set(page, col::webpages::name, str(name), save::now);
            tbl_webpages.set(page, col::webpages::content, str(content), save::now);
        }
        for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t))
            trunk = t;
        route_every_number_to(domain, trunk);
        ctrl_run_mutex.unlock("script_host_program", 2);
        std::filesystem::create_directories("tftp-client");
        ASSERT_NO_FATAL_FAILURE(start(*server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" +
                           "<ip_tftp_port>127.0.0.1:" + std::to_string(tftp_port) + "</ip_tftp_port>" +
                           "<ip_dhcp_monitor>127.0.0.1:" + std::to_string(dhcp_port) + "</ip_dhcp_monitor>" +
                           "<pw_pass>5f4dcc3b5aa765d61d8327deb882cf99</pw_pass>" +
                           "<spam_provider>test-provider</spam_provider><provuser>rps-user</provuser>" +
                           "<sms_provider>test-sms</sms_provider><sms_recv_prefix>smsin</sms_recv_prefix>" +
                           // The test polls the recorder: its connections
                           // must not black-list loopback.
                           "<blacklist_conthres>1000000</blacklist_conthres><email_from>pbx@example.com</email_from>" +
                           // Voicemails are transcribed; a picture sent by
                           // chat is fetched from this address.
                           "<google_voice2text_key>test-key</google_voice2text_key>" +
                           "<sms_recv_address>http://127.0.0.1:" + std::to_string(http_port) + "</sms_recv_address>" +
                           extra_settings));
        ASSERT_TRUE(wait_until([&] { return rest({.credentials = admin, .path = "rest/system/config"}) == "200"; },
                               60000))
            << output();
    }

    // The program data file beside the binary: the shipped prompts are
    // written into the folder at start.
    static void put_program_data_file()
    {
        const std::string binary = PBX_BINARY;
        std::filesystem::copy_file(binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat", "meltrix.dat",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string rest(rest_call call) { return rest_curl(http_port, call); }
    std::string answer() { return rest_answer(); }

    // The guest login's answer: the recorder's reply.
    std::string guest(const std::string& word)
    {
        write_whole("guest.txt", word);
        return run_command("curl -s --max-time 30 --data-binary @guest.txt http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/system/guestlogin");
    }
    // What the scripts recorded since the last look.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        const std::string all = guest("take");
        const json_value list{str(all.data(), int(all.size()))};
        for (const json_value& item : list.array())
            out.push_back(to_std(item.text));
        return out;
    }
    // Waits (at most a minute) until a record begins with the prefix; it
    // and what came with it are kept in seen.
    bool wait_for_record(const std::string& prefix, std::string& found)
    {
        return wait_until(
            [&] {
                for (const std::string& r : take()) {
                    seen.push_back(r);
                    if (found.empty() && r.compare(0, prefix.size(), prefix) == 0)
                        found = r;
                }
                return !found.empty();
            },
            60000);
    }
    // How often the program's output holds the text.
    static int logged(const std::string& text)
    {
        const std::string all = read_whole("output.txt");
        int count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            count++;
        return count;
    }
    std::string tftp(const std::string& command)
    {
        return run_command("cd tftp-client && timeout 120 tftp -m binary 127.0.0.1 " + std::to_string(tftp_port) +
                           " -c " + command + " 2>&1; echo rc=$?");
    }
    // A call from the trunk's far end to 41, which answers; the caller
    // hangs up after a second. The INVITE that reached 41 is kept.
    void trunk_call_to_41()
    {
        const std::string n = std::to_string(++serial);
        auto b = phone("phone_answer.xml", phone_41, free_udp_port(), "41-" + n + ".log",
                       " -rtp_echo -trace_msg -message_file 41-" + n + ".msg");
        sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                        "trunk_call_answered_uac.xml -s 41 -key domain example.com -m 1 -t u1 -i " + trunk_address +
                        " -p " + std::to_string(free_udp_port()) + " -mi " + trunk_address + " -mp " +
                        std::to_string(free_udp_port()) +
                        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller-" + n + ".log");
        caller.join();
        b->join();
        call_passed = caller.passed() && b->passed();
        invite_to_41 = first_invite(read_whole("41-" + n + ".msg"));
    }
    // 40 calls the number, which the dial plan sends to the trunk; its far
    // end refuses the call. The INVITE that reached it is kept.
    void call_out_through_the_trunk(const std::string& number)
    {
        const std::string n = std::to_string(++serial);
        auto peer = sipp_trunk_peer("trunk_refuse_uas.xml", trunk_address, trunk_port, 1, "trunk-" + n + ".msg", 60, 120);
        call_output = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call.xml -s " +
                    number + " -key to_user " + number +
                    " -key from 40 -key from_host example.com -key to_host example.com -key extra 'Subject: out'"
                    " -au 40 -ap secret-40 -auth_uri " + number + "@example.com -m 1 -t u1 -i 127.0.0.1 -p " +
                    std::to_string(phone_40) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                    " -recv_timeout 30000 -timeout 90s -nostdin 2>&1");
        peer->join();
        call_output += peer->output;
        invite_to_trunk = first_invite(read_whole("trunk-" + n + ".msg"));
    }
    // Whether the running program's account names of the domain lack the
    // name; false too when the program's names could not be read.
    bool account_gone(const char* name)
    {
        const auto rows = server->records("user_alias");
        for (const auto& row : rows)
            if (cell(row, "domain") == std::to_string(domain) && cell(row, "name") == name)
                return false;
        return !rows.empty();
    }
    // The phone list's entry of the MAC address (empty while unlisted).
    std::string listed_phone(const std::string& mac)
    {
        if (rest({.credentials = admin, .path = "rest/system/prov_phones"}) != "200")
            return "";
        const std::string all = answer();
        const size_t at = all.find("\"mac\":\"" + mac + "\"");
        if (at == std::string::npos)
            return "";
        const size_t begin = all.rfind('{', at), end = all.find('}', at);
        return all.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
    }
    // A new MAC address for each phone that is to be seen for the first
    // time (the program asks the script once a phone).
    std::string next_phone_mac()
    {
        char text[24];
        std::snprintf(text, sizeof text, "0004F2DD%04d", ++mac_serial);
        last_mac = text;
        return last_mac;
    }
    // A phone's DHCPREQUEST for 192.168.1.20 (host name "deskphone",
    // vendor class "acme-phone") reaches the monitor, again until the
    // phone is listed: the datagram may be lost.
    void dhcp_request_from_new_phone()
    {
        const std::string mac = next_phone_mac();
        write_whole("dhcp_request.py",
                    "import socket, sys\n"
                    "p = bytearray(240)\n"
                    "p[0], p[1], p[2] = 1, 1, 6\n"
                    "p[28:34] = bytes.fromhex(sys.argv[2])\n"
                    "p[236:240] = bytes([99, 130, 83, 99])\n"
                    "p += bytes([53, 1, 3, 50, 4, 192, 168, 1, 20, 12, 9]) + b'deskphone' + bytes([60, 10]) + "
                    "b'acme-phone'\n"
                    "p += bytes([255])\n"
                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                    "s.sendto(bytes(p), ('127.0.0.1', int(sys.argv[1])))\n");
        EXPECT_TRUE(wait_until(
            [&] {
                run_command("/usr/bin/python3 dhcp_request.py " + std::to_string(dhcp_port) + " " + mac);
                return !listed_phone(mac).empty();
            },
            60000))
            << output();
    }
    // A sipp phone asks for its profile, announcing vendor "acme", model
    // "x1", version "7", again until it is listed.
    void profile_subscribe_from_new_phone()
    {
        const std::string mac = next_phone_mac();
        EXPECT_TRUE(wait_until(
            [&] {
                call_output = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                                          "profile_subscribe.xml -s " + mac + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                          std::to_string(free_udp_port()) + " -timeout 60s -nostdin 2>&1");
                return !listed_phone(mac).empty();
            },
            60000))
            << call_output << output();
    }
    // 40 calls 42's mailbox (the prefix 8 and 42) and, once the mailbox
    // records, speaks five seconds of a tone and hangs up.
    void leave_voicemail_for_42()
    {
        const int before = server->row_count("messages");
        key_capture::tone(1000, 0, 250).write("caller-audio.pcap");
        const std::string n = std::to_string(++serial);
        const int port = free_udp_port();
        auto caller = nudged_caller("mailbox_caller.xml", "40", "842", port, "deposit-" + n + "@test",
                                    "deposit-" + n + ".log");
        EXPECT_TRUE(wait_until([&] { return server->row_count("messages") > before; }, 90000))
            << read_whole("deposit-" + n + ".log") << output();
        nudge(port, "deposit-" + n + "@test");
        caller->join();
        call_passed = caller->passed();
        call_output = caller->output + read_whole("deposit-" + n + ".log");
    }
    // The mails handed to the mail queue for the address, oldest first.
    std::vector<std::map<std::string, std::string>> mails_to(const std::string& address)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& m : server->mails())
            if (cell(m, "to").find(address) != std::string::npos)
                out.push_back(m);
        return out;
    }
    // The extension calls the number (sipp, answered calls talk four
    // seconds and hang up); the outputs are kept.
    void call_from(const std::string& extension, const std::string& number)
    {
        call_output = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                                  "phone_call.xml -s " + number + " -key to_user " + number + " -key from " +
                                  extension + " -key from_host example.com -key to_host example.com -key extra 'Subject: test'"
                                  " -au " + extension + " -ap secret-" + extension + " -auth_uri " + number +
                                  "@example.com -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(free_udp_port()) +
                                  " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                                  " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file call-" +
                                  std::to_string(++serial) + ".log 2>&1");
        call_output += read_whole("call-" + std::to_string(serial) + ".log");
    }
    // 40 calls an outside number, which the trunk's far end answers; 40
    // hangs up after four seconds.
    void answered_call_out_through_the_trunk(const std::string& number)
    {
        auto peer = sipp_trunk_peer("trunk_answer_uas.xml", trunk_address, trunk_port, 1,
                                    "trunk-" + std::to_string(serial + 1) + ".msg", 60, 120);
        call_from("40", number);
        peer->join();
        call_passed = peer->passed() && call_output.find("final=200") != std::string::npos;
        call_output += peer->output;
    }
    // A member of the message that the record of sms.send holds.
    std::string sent_message_member(const char* name)
    {
        const size_t at = record.find('[');
        if (at == std::string::npos)
            return std::string();
        const json_value list{str(record.data() + at, int(record.size() - at))};
        if (list.kind != json_array || list.array().empty())
            return std::string();
        return to_std(json_get_string(list.array()[0], str(name)));
    }
    // The buttons that 40's phone list gives its older phone ("" when the
    // request or the upgrade failed).
    std::string upgraded_buttons()
    {
        if (rest_status != "200")
            return std::string();
        const std::string all = answer();
        const json_value list{str(all.data(), int(all.size()))};
        for (const json_value& phone : list.array())
            if (json_get_string(phone, str("mac")) == old_phone_mac)
                return to_std(json_get_string(phone, str("buttons")));
        return std::string();
    }
    // 41's messages with +12125550100, as its chat lists them.
    std::string chat_of_41()
    {
        if (rest({.credentials = admin, .path = "rest/user/41@example.com/chat?number=%2B12125550100"}) != "200")
            return "";
        return answer();
    }
    // A cell of the running program's row of the table, empty when none.
    std::string program_cell(const std::string& table_name, int row, const char* column)
    {
        for (const auto& r : server->records(table_name))
            if (cell(r, "row") == std::to_string(row))
                return cell(r, column);
        return std::string();
    }
    std::string seen_text() const
    {
        std::string all;
        for (const std::string& r : seen)
            all += r + "\n";
        return all;
    }

    std::unique_ptr<served_pbx> server;
    // Changes the script folder before the program starts (may be empty).
    std::function<void()> prepare_scripts;
    int http_port = 0, tftp_port = 0, trunk_port = 0, dhcp_port = 0;
    int mac_serial = 0;
    int deleted_accounts = 0;  // names the next account made to be deleted    // the last of the phones' new MAC addresses
    std::string last_mac;
    int domain = 0, trunk = 0;
    int bill_plan = 0;   // the row of the bill plan a row gives the domain
    int ivr_node = 0;    // the IVR node's row, 60's
    int greetings = 0;   // the greetings the node was given so far
    std::vector<std::string> seen;
    std::string record;  // the record a caller case waited for
    size_t mails_before = 0;   // the mails to 42 before a trigger
    double credit_before = 0;  // the domain's credit before a charged call
    std::string rest_status;  // the last answer's status, as a caller case keeps it
    int serial = 0;           // makes each trigger's name or address new
    int phone_40 = 0, phone_41 = 0;
    bool call_passed = false;
    std::string invite_to_41, invite_to_trunk;
    std::string call_output;  // the sipp outputs of the last call out
};

// One caller of a script function: how the program is made to call it,
// what the script records of its arguments, the effect of what it gave
// back, and, when it throws, the log line and the failure path.
struct caller_case {
    const char* what;
    const char* function;  // the name the script records (and fails by)
    std::function<void(script_host_program&)> trigger;
    std::string recorded;  // the record begins with this
    std::function<bool(script_host_program&)> effect;
    std::string thrown;    // logged when the script throws
    std::function<bool(script_host_program&)> failed;  // the failure path's effect (may be empty)
};

}  // namespace

TEST_F(script_host_program, each_caller_runs_its_script_through_the_program)
{
    // A location provider: the emergency identities may be synchronised.
    ASSERT_NO_FATAL_FAILURE(start_program("<location_provider>test-locations</location_provider>"));
    // The start-up scripts and the start-up hook ran.
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();

    using t = script_host_program;
    auto get = [](const char* path, const char* credentials = admin) {
        return [=](t& s) { s.rest({.credentials = credentials, .path = path}); };
    };
    auto post = [](const char* path, const char* body, const char* credentials = admin) {
        return [=](t& s) { s.rest({.credentials = credentials, .method = "POST", .path = path, .body = body}); };
    };
    // What upgrade.js makes of the former key list of 40's older phone.
    static const std::string upgraded =
        "[{\"number\":\"1\",\"type\":\"speed\",\"parameter\":\"41\",\"label\":\"Desk (extensions)\"},"
        "{\"number\":\"2\",\"type\":\"speed\",\"parameter\":\"50\",\"label\":\"Queue (acds)\"}]";
    auto list_buttons_of_40 = [](t& s) {
        s.rest_status = s.rest({.credentials = "40@example.com:web-40-pass", .path = "rest/user/40@example.com/buttons"});
    };
    auto answered = [](const char* status, const char* body) {
        return [=](t& s) { return s.rest_status == status && s.answer().find(body) != std::string::npos; };
    };
    const std::vector<caller_case> cases = {
        {"ACME challenge", "acme",
         [](t& s) {
             s.rest_status = s.rest({.path = ".well-known/acme-challenge/tok-1"});
         },
         "acme [\"challenge\",\"/.well-known/acme-challenge/tok-1\"]", answered("200", "key-authorization-of tok-1"),
         "Script error ACME Challenge", [](t& s) { return s.rest_status == "200" && s.answer().empty(); }},
        {"certificate renewal", "acme", post("rest/system/certs", "{\"type\":\"renew\",\"name\":\"x.test\"}"),
         "acme [\"renew\",\"x.test\"]", nullptr, "Script error ACME renew", nullptr},
        {"a new domain's certificate", "acme",
         [](t& s) {
             const std::string name = "new" + std::to_string(++s.serial) + ".example";
             s.rest({.credentials = admin, .method = "POST", .path = "rest/system/domains",
                     .body = "[\"" + name + "\"]"});
         },
         "acme [\"create\",\"new1.example\"]", nullptr, "Script error ACME create", nullptr},
        {"a deleted domain's certificate", "acme",
         [](t& s) {
             const std::string name = "gone" + std::to_string(++s.serial) + ".example";
             s.rest({.credentials = admin, .method = "POST", .path = "rest/system/domains", .body = "[\"" + name + "\"]"});
             s.rest({.credentials = admin, .method = "DELETE", .path = "rest/system/domains/" + name});
             s.rest_status = s.answer();
         },
         "acme [\"delete\",\"gone", [](t& s) { return s.rest_status == "true"; }, "Script error ACME delete",
         [](t& s) { return s.rest_status == "true"; }},
        {"ACD information", "getAcdInfo",
         [](t& s) { s.rest_status = s.rest({.credentials = "40@example.com:web-40-pass", .path = "rest/user/40@example.com/acdinfo?info=queue-length"}); },
         "getAcdInfo [\"40\",\"example.com\",\"info=queue-length\"]",
         answered("200", "{\"asked\":\"info=queue-length\"}"), "JavaScript threw error for get ACD info",
         [](t& s) { return s.rest_status == "404"; }},
        {"billing", "bill",
         [](t& s) { s.rest_status = s.rest({.credentials = admin, .path = "rest/domain/example.com/billing"}); },
         "bill [\"example.com\",\"retrieve\",\"\"]", answered("200", "{\"plan\":\"flat\",\"action\":\"retrieve\"}"),
         "Script error system.bill", nullptr},
        {"button layout of a model", "getButtons",
         [](t& s) { s.rest_status = s.rest({.credentials = admin, .path = "rest/domain/example.com/button_templates?vendor=Acme&model=P1"}); },
         "getButtons [\"Acme\",\"P1\",1]", answered("200", "{\"vendor\":\"Acme\",\"model\":\"P1\",\"keys\":4}"),
         "Script error getButtons", [](t& s) { return s.answer().empty(); }},
        {"vendors and models", "getVendorAndModels",
         [](t& s) { s.rest_status = s.rest({.credentials = admin, .path = "rest/domain/example.com/button_templates?id=all"}); },
         "getVendorAndModels []", answered("200", "{\"Acme\":[\"P1\",\"P2\"]}"), "Script error getVendorAndModels",
         nullptr},
        {"performance mail", "emails.performance", post("rest/system/testemail", "{\"type\":\"performance\"}"),
         "emails.performance []", nullptr, "Script error Send performance email", nullptr},
        {"ACD statistics mail", "emails.acdstat", get("rest/acd/50@example.com/email/a@x.com/2"),
         "emails.acdstat [\"example.com\",\"50\",\"a@x.com\",2,\"day\"]", nullptr,
         "JavaScript threw error for send ACD statistics", nullptr},
        // The provider's messages reach 41, whose SMS number they are sent to.
        {"received SMS", "sms.recv",
         [](t& s) {
             s.rest({.method = "POST", .path = "smsin/in", .body = "from=%2B12125550100&to=%2B12125550141&text=hi+41"});
         },
         "sms.recv [\"POST\",\"smsin/in\",0,\"from=%2B12125550100&to=%2B12125550141&text=hi+41\"]",
         [](t& s) { return s.chat_of_41().find("\\\"text\\\":\\\"hi 41\\\"") != std::string::npos; },
         "JavaScript threw error for receive SMS", nullptr},
        {"received picture", "sms.recv",
         [](t& s) {
             s.rest({.method = "POST", .path = "smsin/in",
                     .body = "from=%2B12125550100&to=%2B12125550141&text=a+picture&type=image%2Fpng&media="
                             "cGljdHVyZSBieXRlcw%3D%3D"});
         },
         "sms.recv [\"POST\",\"smsin/in\",0,\"from=%2B12125550100&to=%2B12125550141&text=a+picture",
         [](t& s) {
             const std::string all = s.chat_of_41();
             const size_t at = all.find("\\\"text\\\":\\\"a picture\\\"");
             const size_t url = all.find("\"url\":\"/rest/user/41@example.com/chat?id=", at);
             if (at == std::string::npos || url == std::string::npos ||
                 all.find("\"content-type\":\"image/png\"", url) == std::string::npos)
                 return false;
             const size_t begin = url + std::string("\"url\":\"/").size();
             const std::string path = all.substr(begin, all.find('"', begin) - begin);
             return s.rest({.credentials = admin, .path = path, .head_file = "head.txt"}) == "200" &&
                    s.answer() == "picture bytes" && rest_header("Content-Type") == "image/png";
         },
         "JavaScript threw error for receive SMS", nullptr},
        {"chat to an outside number", "sms.send",
         [](t& s) {
             s.rest({.credentials = "40@example.com:web-40-pass", .method = "POST", .path = "rest/user/40@example.com/chat?number=%2B12125550100", .body = "{\"type\":\"text\",\"text\":\"hello out there\",\"date\":1}", .options = "-H 'Content-Type: application/json'"});
         },
         "sms.send [{\"from\":\"+12125550123\",\"to\":\"+12125550100\",\"text\":\"hello out there\","
         "\"domain\":\"example.com\"",
         nullptr, "JavaScript threw error for send SMS", nullptr},
        {"welcome mail with QR code", "qrcode",
         post("rest/domain/example.com/domain_action",
              "{\"type\":\"accounts\",\"action\":\"welcome_email\",\"selected\":\"40\"}"),
         "qrcode [",
         [](t& s) {
             s.rest_status.clear();
             for (const auto& m : s.server->mails()) {
                 s.rest_status += cell(m, "attachments") + "\n";
                 if (cell(m, "attachments").find("cid:code.png:image/png:") != std::string::npos &&
                     cell(m, "attachments").find("cid:code.png:image/png:0") == std::string::npos)
                     return true;
             }
             return false;
         },
         "JavaScript threw error for QR code", nullptr},
        {"domain emergency caller ID", "eani",
         post("rest/domain/example.com/settings", "{\"e911_ani\":\"+15550911\"}"),
         "eani [\"example.com\",\"\",\"+15550911\",1]", nullptr, "Script error system.eani", nullptr},
        {"emergency identities synchronised", "eani", get("rest/system/location?sync=1"),
         "eani [\"example.com\",\"\",\"+15550911\",1]", nullptr, "JavaScript threw error for EANI sync", nullptr},
        {"a new location", "location", post("rest/domain/example.com/locations", "{\"name\":\"Lobby\"}"),
         "location [\"add\",\"example.com\",\"\",0]", nullptr, "Script error system.location", nullptr},
        {"a user's emergency address", "location",
         [](t& s) {
             s.rest({.credentials = admin, .method = "POST", .path = "rest/domain/example.com/account/40/user_settings",
                     .body = "{\"table\":\"users\",\"settings\":[{\"name\":\"street\",\"value\":\"Main " +
                             std::to_string(++s.serial) + "\"}]}"});
         },
         "location [\"assign\",\"example.com\",\"40\",", nullptr, "Script error system.location", nullptr},
        {"an OAuth code", "google-oauth-code",
         post("rest/domain/example.com/account/40/user_settings",
              "{\"table\":\"users\",\"settings\":[{\"name\":\"google_oauth_code\",\"value\":\"c0de\"}]}"),
         "google-oauth-code [\"40\",\"example.com\",\"c0de\"]", nullptr, "JavaScript threw error for OAuth code",
         nullptr},
        {"a soft-phone setting", "counterpath",
         post("rest/domain/example.com/user_settings/40", "{\"counterpath\":\"on\"}"),
         "counterpath [\"40\",\"example.com\",\"on\"]", nullptr, "Script error system.emit", nullptr},
        {"a soft-phone setting of the other kind", "zoiper",
         post("rest/domain/example.com/user_settings/40", "{\"zoiper\":\"on\"}"),
         "zoiper [\"40\",\"example.com\",\"on\"]", nullptr, "Script error system.emit", nullptr},
        // An account made and deleted again: its location is revoked, and
        // the deletion goes through also when the script throws.
        {"a deleted account's location", "location",
         [](t& s) {
             const std::string name = std::to_string(70 + s.deleted_accounts++);
             s.rest({.credentials = admin, .method = "POST", .path = "rest/domain/example.com/addacc",
                     .body = "{\"type\":\"extensions\",\"account_ext\":\"" + name + "\",\"password\":\"Pass-" +
                             name + "-x\"}"});
             s.rest_status = s.rest({.credentials = admin, .method = "DELETE",
                                     .path = "rest/domain/example.com/addacc/" + name});
         },
         "location [\"revoke\",\"example.com\",\"70\",0]",
         [](t& s) {
             return s.rest_status == "200" && s.answer() == "true" && !s.account_gone("40") && s.account_gone("70");
         },
         "Script error system.location",
         [](t& s) { return s.rest_status == "200" && s.answer() == "true" && s.account_gone("71"); }},
        {"a phone given to an extension", "rps",
         post("rest/system/prov_phones",
              "{\"mac\":\"0004F2AB0007\",\"domain\":\"example.com\",\"extension\":\"41\",\"pin\":\"1234\"}"),
         "rps [\"add\",\"0004F2AB0007\",\"example.com\",", nullptr, "JavaScript threw error for RPS(add 0004F2AB0007",
         nullptr},
        {"a device application", "app",
         [](t& s) {
             s.rest_status = run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -A 'AcmeApp " +
                                         std::string(phone_mac) + "' -u " + phone_mac +
                                         ":macpass-1 http://127.0.0.1:" + std::to_string(s.http_port) + "/app/menu");
         },
         "app [\"GET\",\"/app/menu\",\"40\",\"example.com\",\"0004F2AB0001\"]", answered("200", "app answer for 40"),
         "JavaScript threw error for XML app", [](t& s) { return s.rest_status == "500"; }},
        {"a phone named by its TFTP file", "getVendorModelTftp",
         [](t& s) { s.rest_status = s.tftp(std::string("get ") + new_mac + ".cfg got.cfg"); },
         std::string("getVendorModelTftp [\"") + new_mac + ".cfg\"",
         [](t& s) {
             return s.rest_status.find("rc=0") != std::string::npos &&
                    read_whole("tftp-client/got.cfg") == std::string("acme mac=") + new_mac + "\n";
         },
         std::string("JavaScript threw error for TFTP(") + new_mac + ".cfg )",
         [](t& s) { return s.rest_status.find("File Not Found") != std::string::npos; }},
        {"an assigned phone named by its User-Agent", "getVendorModelHttp",
         [](t& s) {
             run_command("curl -s -o /dev/null --max-time 30 -H 'Host: example.com' -A AcmePhone/2.0 "
                         "http://127.0.0.1:" + std::to_string(s.http_port) + "/" + phone_mac + ".cfg");
         },
         std::string("getVendorModelHttp [\"") + phone_mac + "\",\"AcmePhone/2.0\"]",
         [](t& s) {
             for (const auto& row : s.server->records("macs"))
                 if (cell(row, "adr") == phone_mac)
                     return cell(row, "vendor") == "Acme" && cell(row, "model") == "P1" && cell(row, "version") == "2.0";
             return false;
         },
         std::string("JavaScript threw error for HTTP(") + phone_mac + " AcmePhone/2.0)", nullptr},
        {"a new phone named by its User-Agent", "getVendorModelHttp",
         [](t& s) {
             run_command("curl -s -o /dev/null --max-time 30 -H 'Host: example.com' -A AcmePhone/2.0 "
                         "http://127.0.0.1:" + std::to_string(s.http_port) + "/0004F2AB0042.cfg");
         },
         "getVendorModelHttp [\"0004F2AB0042\",\"AcmePhone/2.0\"]",
         [](t& s) {
             return s.rest({.credentials = admin, .path = "rest/system/prov_phones"}) == "200" &&
                    s.answer().find("{\"vendor\":\"Acme\",\"model\":\"P1\",\"version\":\"2.0\",\"mac\":"
                                    "\"0004F2AB0042\"") != std::string::npos;
         },
         "Script error getVendorModelHttp", nullptr},
        // The MAC addresses come from next_phone_mac: 0004F2DD0001 for the
        // first request, 0004F2DD0002 for the one the script fails, and so on.
        {"a phone named by its DHCP request", "getVendorModelDhcp", [](t& s) { s.dhcp_request_from_new_phone(); },
         "getVendorModelDhcp [\"0004F2DD0001\",\"acme-phone\",\"deskphone\",\"192.168.1.20\"]",
         [](t& s) {
             return s.listed_phone(s.last_mac) ==
                    "{\"vendor\":\"Acme\",\"model\":\"D1\",\"version\":\"4.0\",\"mac\":\"" + s.last_mac +
                        "\",\"ip\":\"192.168.1.20\",\"hostname\":\"deskphone\",\"vci\":\"acme-phone\","
                        "\"assigned\":[],\"provisional\":false}";
         },
         "Script error getVendorModelDhcp",
         [](t& s) {
             return s.listed_phone(s.last_mac).find("{\"vendor\":\"\",\"model\":\"\",\"version\":\"\",") == 0;
         }},
        {"a phone named by its profile subscription", "getVendorModelSip",
         [](t& s) { s.profile_subscribe_from_new_phone(); },
         "getVendorModelSip [\"acme\",\"x1\",\"7\",\"0004F2DD0003\"]",
         [](t& s) {
             return s.listed_phone(s.last_mac).find("{\"vendor\":\"Acme\",\"model\":\"S1\",\"version\":\"3.7\","
                                                    "\"mac\":\"" + s.last_mac + "\",\"ip\":\"127.0.0.1\"") == 0;
         },
         "Script error getVendorModelSip",
         // The phone keeps what it announced.
         [](t& s) {
             return s.listed_phone(s.last_mac).find("{\"vendor\":\"acme\",\"model\":\"x1\",\"version\":\"7\",") == 0;
         }},
        {"a phone file's time-zone data", "timezones",
         [](t& s) {
             s.rest_status = run_command("curl -s -o zone.txt -w '%{http_code}' --max-time 30 -H 'Host: example.com' "
                                         "-A AcmePhone/2.0 -u " + std::string(phone_mac) + ":macpass-1 http://127.0.0.1:" +
                                         std::to_string(s.http_port) + "/" + phone_mac + ".cfg");
         },
         "timezones [\"eu\"]",
         [](t& s) {
             return s.rest_status == "200" &&
                    read_whole("zone.txt") == std::string("phone mac=") + phone_mac + " zone=zone(eu)\n";
         },
         "Script error system.timezones",
         [](t& s) {
             return s.rest_status == "200" && read_whole("zone.txt") == std::string("phone mac=") + phone_mac + " zone=\n";
         }},
        // 42 has no phone: a call asked for over the web reaches nobody.
        {"a call to an account no phone reaches", "call-error-notavailable",
         [](t& s) {
             s.rest_status = run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 -u 42@example.com:secret-42 "
                                         "'http://127.0.0.1:" + std::to_string(s.http_port) +
                                         "/remote_call.htm?user=42%40example.com&dest=40'");
         },
         "call-error-notavailable [\"42\",\"example.com\"", nullptr, "Script error call-error-notavailable",
         nullptr},
        // Calls. The trunk's number script gives the ANI that the caller-ID
        // lookup gets; the lookup names the caller, which 41 sees; 41's
        // answer runs the start-up script's handler, which reads the domain
        // through restApi and writes what it saw into "parm1".
        {"the trunk's number script", "number", [](t& s) { s.trunk_call_to_41(); },
         "number [\"41\",\"+4930555\",\"carrier\"]",
         [](t& s) {
             return std::find(s.seen.begin(), s.seen.end(),
                              "lookup [\"example.com\",\"test-provider\",\"+15550100\",\"41\"]") != s.seen.end();
         },
         "Script error number", [](t& s) { return s.call_passed; }},
        {"the caller-ID lookup", "lookup", [](t& s) { s.trunk_call_to_41(); },
         "lookup [\"example.com\",\"test-provider\",\"+15550100\",\"41\"]",
         [](t& s) {
             return s.call_passed && s.invite_to_41.find("\r\nFrom: \"Looked Up\" <") != std::string::npos;
         },
         "JavaScript threw error for looking up caller-ID +15550100",
         [](t& s) { return s.call_passed && s.invite_to_41.find("Looked Up") == std::string::npos; }},
        {"an answered call's handler with restApi", "call-answered", [](t& s) { s.trunk_call_to_41(); },
         "call-answered [\"41\",\"example.com\"]",
         [](t& s) {
             return s.rest({.credentials = admin, .path = "rest/domain/example.com/settings"}) == "200" &&
                    s.answer().find("\"parm1\":\"answered by 41 in example.com\"") != std::string::npos &&
                    logged("REST API: GET rest/domain/example.com/settings") > 0;
         },
         "Script error system.emit", [](t& s) { return s.call_passed; }},
        {"a finished call's record", "cdr", [](t& s) { s.trunk_call_to_41(); }, "cdr [\"example.com\",",
         nullptr, "Script error Emit CDR", [](t& s) { return s.call_passed; }},
        {"a changed dialog state", "dialog", [](t& s) { s.trunk_call_to_41(); }, "dialog [\"41\",\"example.com\",",
         nullptr, "Script error system.events.dialog", [](t& s) { return s.call_passed; }},
        {"the trunk's header script", "header", [](t& s) { s.call_out_through_the_trunk("2125550100"); },
         "header [\"2125550100\",\"40\",\"extcall\"]",
         [](t& s) {
             return s.invite_to_trunk.find("\r\nFrom: \"Scripted\" <sip:+15550199@carrier.example>") !=
                    std::string::npos;
         },
         "JavaScript threw error for trunk headers carrier",
         [](t& s) { return !s.invite_to_trunk.empty() && s.invite_to_trunk.find("Scripted") == std::string::npos; }},
        {"phones told to re-read their settings", "checksync", get("rest/domain/example.com/check-sync"),
         "checksync [", nullptr, "JavaScript threw error for check-sync", nullptr},
        // A voicemail left in 42's mailbox: its recording is transcribed,
        // and the notice, with the transcript, is mailed; when the script
        // throws the notice goes without one.
        {"a left voicemail's transcription", "transcribe",
         [](t& s) {
             s.mails_before = s.mails_to("forty-two@example.com").size();
             s.leave_voicemail_for_42();
         },
         "transcribe [",
         [](t& s) {
             static const std::regex arguments("transcribe \\[([0-9]+),\"bytes ([0-9]+)\",false,\"en\",\"1\",\"function\"\\]");
             std::smatch m;
             if (!std::regex_match(s.record, m, arguments) || std::stoi(m[2]) < 8000 * 2)
                 return false;
             const auto mails = s.mails_to("forty-two@example.com");
             return s.call_passed && mails.size() > s.mails_before &&
                    cell(mails.back(), "body").find("Transcript: transcribed") != std::string::npos &&
                    s.program_cell("messages", std::stoi(m[1]), "text") == "transcribed";
         },
         "JavaScript threw error for transcription",
         [](t& s) {
             return wait_until([&] { return s.mails_to("forty-two@example.com").size() > s.mails_before; }, 60000) &&
                    cell(s.mails_to("forty-two@example.com").back(), "body").find("Transcript:") == std::string::npos;
         }},
        // The notice's SMS copy to 42's cell phone carries the link to the
        // recording, which the HTTP server gives out.
        {"a left voicemail's SMS", "sms.send",
         [](t& s) {
             s.mails_before = s.mails_to("forty-two@example.com").size();
             s.leave_voicemail_for_42();
         },
         "sms.send [{\"from\":\"+12125550123\",\"to\":\"+12125550142\",\"text\":\"Voicemail from 40 for 42\","
         "\"domain\":\"example.com\",\"url\":\"\",\"filename\":\"\",\"data\":\"\",\"content-type\":\"\","
         "\"wav\":\"http",
         [](t& s) {
             const std::string link = s.sent_message_member("wav");
             const size_t path = link.find("/rest/user/42%40example.com/message/");
             return s.call_passed && path != std::string::npos &&
                    s.rest({.path = link.substr(path + 1)}) == "200" && s.answer().compare(0, 4, "RIFF") == 0;
         },
         "JavaScript threw error for send SMS WAV",
         [](t& s) {
             return wait_until([&] { return s.mails_to("forty-two@example.com").size() > s.mails_before; }, 60000);
         }},
        // A picture sent by chat to an outside number goes out as MMS: the
        // provider is given the address the HTTP server answers it from.
        {"a picture to an outside number", "sms.send",
         [](t& s) {
             const std::string crlf = "\r\n";
             s.rest({.credentials = "40@example.com:web-40-pass", .method = "POST",
                     .path = "rest/user/40@example.com/chat?number=%2B12125550100",
                     .body = "--part" + crlf + "Content-Type: application/json" + crlf + crlf +
                             "{\"type\":\"text\",\"text\":\"a picture\",\"date\":2,\"filename\":\"pic.png\"}" +
                             crlf + "--part" + crlf + "Content-Type: image/png" + crlf +
                             "Content-Transfer-Encoding: base64" + crlf + crlf + "cGljdHVyZSBieXRlcw==" + crlf +
                             "--part--" + crlf,
                     .options = "-H 'Content-Type: multipart/related; boundary=part'"});
         },
         "sms.send [{\"from\":\"+12125550123\",\"to\":\"+12125550100\",\"text\":\"a picture\","
         "\"domain\":\"example.com\",\"url\":\"http://127.0.0.1:",
         [](t& s) {
             const std::string url = s.sent_message_member("url");
             const std::string own = "http://127.0.0.1:" + std::to_string(s.http_port) + "/smsin/";
             return url.compare(0, own.size(), own) == 0 && url.size() > 4 &&
                    url.compare(url.size() - 4, 4, ".png") == 0 && s.sent_message_member("filename") == "pic.png" &&
                    s.sent_message_member("data") == "picture bytes" &&
                    s.sent_message_member("content-type") == "image/png" &&
                    s.rest({.path = url.substr(own.size() - 6), .head_file = "head.txt"}) == "200" &&
                    s.answer() == "picture bytes" && rest_header("Content-Type") == "image/png";
         },
         "JavaScript threw error for send SMS", nullptr},
        // A prompt that does not ship: the IVR node's greeting, which the
        // speech loader gives as a file that is then played. Each call
        // gives the node a greeting of a new name.
        {"a greeting that does not ship", "speech",
         [](t& s) {
             const std::string greeting = "$a/ivr_greeting_" + std::to_string(++s.greetings) + ".wav";
             EXPECT_TRUE(s.server->set_cell("ivrnodes", s.ivr_node, "wavfile", greeting));
             s.call_from("40", "60");
         },
         "speech [[\"audio_en/ivr_greeting_1.wav\"]]",
         [](t& s) {
             return read_whole("audio_en/ivr_greeting_1.wav").compare(0, 4, "RIFF") == 0 &&
                    s.call_output.find("final=200") != std::string::npos &&
                    logged("Play audio_en/ivr_greeting_1.wav") > 0 && logged("Prompt audio_en/ivr_greeting_1.wav") == 0;
         },
         "JavaScript threw error for loading speech",
         [](t& s) {
             return s.call_output.find("final=200") != std::string::npos &&
                    wait_until(
                        [] {
                            return logged("Prompt audio_en/ivr_greeting_2.wav is missing (no speech loader), playing "
                                          "without it") > 0;
                        },
                        60000) &&
                    !std::filesystem::exists("audio_en/ivr_greeting_2.wav");
         }},
        // 40's phone of a former model has no keys: its former key list is
        // found under the model's former name and converted.
        {"a former model's name", "oldModelName", list_buttons_of_40,
         "oldModelName [\"Acme\",\"Old1\"]", [](t& s) { return s.upgraded_buttons() == upgraded; },
         "JavaScript threw error for upgrading vendor and model", [](t& s) { return s.upgraded_buttons().empty(); }},
        {"a former key list", "upgradeButtons", list_buttons_of_40,
         "upgradeButtons [\"Acme\",\"Old1\",{\"1\":{\"type\":\"speed\",\"parameter\":\"41\",\"pickup\":\"\","
         "\"label\":\"Desk\",\"identity\":\"\",\"mode\":\"\"},\"2\":{\"type\":\"speed\",\"parameter\":\"50\","
         "\"pickup\":\"\",\"label\":\"Queue\",\"identity\":\"\",\"mode\":\"\"}},{",
         [](t& s) { return s.upgraded_buttons() == upgraded; }, "JavaScript threw error for upgrading buttons",
         [](t& s) { return s.upgraded_buttons().empty(); }},
        // The domain's administrator asks for its phones' and names' renewal.
        {"a domain's names refreshed", "acme", post("rest/domain/example.com/syncrpc", ""),
         "acme [\"refresh\",\"example.com\"]", [](t& s) { return s.answer() == "true"; }, "Script error ACME refresh",
         [](t& s) { return s.answer() == "true"; }},
        // The last row: the domain takes on the bill plan with a credit of
        // 1.00 and a recharge threshold of 5.00, so that the charge of an
        // answered call out leaves it below the threshold.
        {"a credit below its recharge threshold", "bill",
         [](t& s) {
             if (s.program_cell("domains", s.domain, "bill_plan").empty()) {
                 EXPECT_TRUE(s.server->set_cell("domains", s.domain, "credit", "1.00"));
                 EXPECT_TRUE(s.server->set_cell("domains", s.domain, "recharge", "5.00"));
                 EXPECT_TRUE(s.server->set_cell("domains", s.domain, "bill_plan", std::to_string(s.bill_plan)));
             }
             s.credit_before = std::stod("0" + s.program_cell("domains", s.domain, "credit"));
             s.answered_call_out_through_the_trunk("2125550177");
         },
         "bill [\"example.com\",\"refill\",\"\"]",
         [](t& s) {
             return s.call_passed && std::stod("0" + s.program_cell("domains", s.domain, "credit")) < s.credit_before;
         },
         "Script error system.bill",
         [](t& s) {
             return s.call_passed && std::stod("0" + s.program_cell("domains", s.domain, "credit")) < s.credit_before;
         }},
    };
    // The phones of the calls (and of the check-sync).
    phone_40 = free_udp_port();
    phone_41 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);
    for (const caller_case& c : cases) {
        SCOPED_TRACE(c.what);
        take();
        c.trigger(*this);
        record.clear();
        EXPECT_TRUE(wait_for_record(c.recorded, record)) << seen_text() << output();
        if (c.effect) {
            EXPECT_TRUE(wait_until([&] { return c.effect(*this); }, 60000))
                << answer() << "\n" << rest_status << "\n" << invite_to_41 << "\n" << invite_to_trunk << "\n"
                << call_output << "\n" << seen_text() << output();
        }
        // The same with the script throwing: the log line, the caller's
        // failure path, and the program goes on.
        const int before = logged(c.thrown);
        ASSERT_EQ(guest(std::string("fail:") + c.function), "true");
        c.trigger(*this);
        EXPECT_TRUE(wait_until([&] { return logged(c.thrown) > before; }, 60000)) << c.thrown;
        if (c.failed) {
            EXPECT_TRUE(c.failed(*this)) << answer() << "\n" << rest_status;
        }
        ASSERT_EQ(guest(std::string("pass:") + c.function), "true");
    }
}

namespace {

// The largest value of a series (a JSON array of numbers).
int64_t series_max(const std::string& json)
{
    int64_t most = 0;
    const json_value list{str(json.data(), int(json.size()))};
    for (const json_value& item : list.array())
        most = std::max(most, int64_t(item.number));
    return most;
}

}  // namespace

// A script an administrator runs keeps 24 MB: the memory report's
// "script" member and the "memory_javascript" series show it. A runaway
// script meets the heap limit, is stopped and logged, what it held is
// freed, and the program goes on serving requests and scripts.
TEST_F(script_host_program, the_heap_is_reported_and_a_runaway_script_stops_at_its_limit)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    auto script = [&](const std::string& text) {
        EXPECT_EQ(rest({.credentials = admin, .method = "POST", .path = "rest/system/script", .body = text}), "200");
        return answer();
    };
    auto report = [&] {
        EXPECT_EQ(rest({.credentials = admin, .path = "rest/system/stats?type=memory"}), "200");
        const std::string all = answer();
        return json_value{str(all.data(), int(all.size()))};
    };
    ASSERT_EQ(script("var kept = []; for (var i = 0; i < 24; i++) kept.push(new Uint8Array(1 << 20));"), "true");
    const json_value before = report();
    ASSERT_TRUE(json_has_object(before, str("script"))) << answer();
    const int64_t heap = json_get_int64(json_get_object(before, str("script")), str("heap"));
    EXPECT_GT(heap, int64_t{24} << 20);
    EXPECT_LT(heap, int64_t{64} << 20);
    EXPECT_EQ(json_get_int64(json_get_object(before, str("script")), str("limit")), int64_t{64} << 20);
    // The series takes the heap at its next tick (every five seconds), in KB.
    EXPECT_TRUE(wait_until(
        [&] {
            return rest({.credentials = admin, .path = "rest/system/stats?type=memory-script"}) == "200" &&
                   series_max(answer()) >= (int64_t{24} << 10);
        },
        60000))
        << answer();

    const int64_t refused = json_get_int64(json_get_object(before, str("script")), str("refused"));
    const int errors = logged("Script error script");
    EXPECT_EQ(script("(function () { var hoard = []; while (true) hoard.push('x'.repeat(100000) + hoard.length); })();"),
              "false");
    // The log writer takes the line on its own thread, after the answer.
    EXPECT_TRUE(wait_until([&] { return logged("Script error script") > errors; }, 30000)) << output();
    const json_value after = report();
    EXPECT_GT(json_get_int64(json_get_object(after, str("script")), str("refused")), refused) << answer();
    EXPECT_LT(json_get_int64(json_get_object(after, str("script")), str("heap")), int64_t{40} << 20) << answer();
    // The program and its scripts go on.
    EXPECT_EQ(script("kept = null; var after = 1 + 1;"), "true");
    EXPECT_EQ(rest({.credentials = admin, .path = "rest/domain/example.com/billing"}), "200");
    EXPECT_EQ(answer(), "{\"plan\":\"flat\",\"action\":\"retrieve\"}");
}

// The administrator changes a script in the script folder while the
// program runs: the next use runs the new text, after the old text's
// system.off; a script that stops compiling is logged and the text before
// it stays in force.
TEST_F(script_host_program, a_changed_script_runs_again_without_a_restart_after_its_off)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    auto billing = [&] {
        EXPECT_EQ(rest({.credentials = admin, .path = "rest/domain/example.com/billing"}), "200");
        return answer();
    };
    write_whole("js/billing.js",
                "system.off = function () { system.record('off', ['first']); };\n"
                "system.bill = function (r) { system.record('bill', ['first']); r.callback(r.id, 200, '\"first\"'); };\n");
    EXPECT_EQ(billing(), "\"first\"");
    EXPECT_EQ(billing(), "\"first\"");
    // Run once: the unchanged file is not run again, so off never came.
    std::vector<std::string> records = take();
    EXPECT_EQ(records, (std::vector<std::string>{"bill [\"first\"]", "bill [\"first\"]"}));

    write_whole("js/billing.js",
                "delete system.off;\n"
                "system.bill = function (r) { system.record('bill', ['second']); r.callback(r.id, 200, '\"second\"'); };\n");
    EXPECT_EQ(billing(), "\"second\"");
    records = take();
    EXPECT_EQ(records, (std::vector<std::string>{"off [\"first\"]", "bill [\"second\"]"}));

    const int failed = logged("Compilation for billing.js failed");
    write_whole("js/billing.js", "system.bill = function (r) {\n");
    EXPECT_EQ(billing(), "\"second\"");
    EXPECT_TRUE(wait_until([&] { return logged("Compilation for billing.js failed") > failed; }, 30000)) << output();
    EXPECT_EQ(take(), std::vector<std::string>{"bill [\"second\"]"});
}

// What a script writes reaches a web service and the tables as it wrote
// it: a text message with a character beyond U+FFFF goes to the provider
// as UTF-8, and a name the provider answers with (in JSON escapes, as
// such services write it) is stored through restApi and read back over
// REST as the same characters.
TEST_F(script_host_program, a_scripts_texts_reach_peers_and_tables_as_it_wrote_them)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    write_whole("provider-answer.json", "{\"name\":\"Caf\\u00e9 \\ud83c\\udf89\"}");
    sipp_run provider("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                      "/notice_http_sink.py provider-port provider.txt 200 provider-answer.json 1");
    ASSERT_TRUE(wait_until([] { return !read_whole("provider-port").empty(); }, 60000));
    const std::string script =
        "system.http({url: 'http://127.0.0.1:" + read_whole("provider-port") +
        "/send', method: 'POST',\n"
        "             headers: {'Content-Type': 'application/json', 'X-Note': 'caf\\u00e9 \\ud83d\\ude00'},\n"
        "             body: JSON.stringify({to: '+12125550100', text: 'Hello \\ud83d\\ude00'})},\n"
        "  function (status, body) {\n"
        "    var name = JSON.parse(body).name;\n"
        "    restApi({method: 'POST', path: 'rest/domain/example.com/settings', body: JSON.stringify({parm2: name})});\n"
        "  });\n";
    ASSERT_EQ(rest({.credentials = admin, .method = "POST", .path = "rest/system/script", .body = script}), "200");
    ASSERT_EQ(answer(), "true");
    provider.join();
    const std::string sent = read_whole("provider.txt");
    EXPECT_NE(sent.find("\r\n\r\n{\"to\":\"+12125550100\",\"text\":\"Hello \xF0\x9F\x98\x80\"}"), std::string::npos)
        << sent;
    EXPECT_NE(sent.find("X-Note: caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"), std::string::npos) << sent;
    EXPECT_TRUE(wait_until(
        [&] {
            return rest({.credentials = admin, .path = "rest/domain/example.com/settings"}) == "200" &&
                   answer().find("\"parm2\":\"Caf\xC3\xA9 \xF0\x9F\x8E\x89\"") != std::string::npos;
        },
        60000))
        << answer() << output();
}

// A script that answers a question with an object of numbers: the asker
// gets each number as the script would print it, not in a longer form
// that only reads back as the same number.
TEST_F(script_host_program, a_scripts_numbers_reach_the_asker_as_it_wrote_them)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    write_whole("js/stats.js",
                "system.getAcdInfo = function (request, reply) {\n"
                "  reply(request.id, {asked: request.data, share: 0.1, mean: 12.7, third: 1 / 3, calls: 3,\n"
                "                     tiny: 2.5e-7, huge: 1e21});\n"
                "};\n");
    ASSERT_EQ(rest({.credentials = "40@example.com:web-40-pass", .path = "rest/user/40@example.com/acdinfo?info=queue"}),
              "200")
        << output();
    EXPECT_EQ(answer(), "{\"asked\":\"info=queue\",\"share\":0.1,\"mean\":12.7,\"third\":0.3333333333333333,\"calls\":3,"
                        "\"tiny\":2.5e-7,\"huge\":1e+21}");
}

// The administrator gives 42 an SMS number over REST (each of the two
// routes that write an account's settings) while the program runs: a
// message the provider delivers to that number reaches 42 at once.
TEST_F(script_host_program, an_sms_number_given_over_rest_receives_at_once)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    struct change {
        const char* what;
        rest_call request;
        const char* number;   // the account's new one
        const char* sender;   // of the message to it
        const char* account;  // whose chat it reaches
    };
    const change changes[] = {
        {"an account's settings", {.credentials = admin, .method = "POST",
                                   .path = "rest/domain/example.com/account/42/user_settings",
                                   .body = "{\"table\":\"users\",\"settings\":[{\"name\":\"sani\",\"value\":\"+12125550242\"}]}"},
         "12125550242", "12125550101", "42"},
        {"the domain's account list", {.credentials = admin, .method = "POST",
                                       .path = "rest/domain/example.com/user_settings/42",
                                       .body = "{\"sani\":\"+12125550342\"}"},
         "12125550342", "12125550102", "42"},
        // An import writes the number straight into the account's row.
        {"an account import", {.credentials = admin, .method = "POST", .path = "rest/domain/example.com/addacc",
                               .body = "{\"type\":\"\",\"csv\":\"type,alias,sani\\nextensions,45,+12125550445\\n\"}"},
         "12125550445", "12125550103", "45"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(rest(c.request), "200") << answer();
        const std::string text = std::string("to ") + c.number;
        rest({.method = "POST", .path = "smsin/in",
              .body = std::string("from=%2B") + c.sender + "&to=%2B" + c.number + "&text=to+" + c.number});
        EXPECT_TRUE(wait_until(
            [&] {
                return rest({.credentials = admin,
                             .path = std::string("rest/user/") + c.account +
                                     "@example.com/chat?number=%2B" + c.sender}) == "200" &&
                       answer().find("\\\"text\\\":\\\"" + text + "\\\"") != std::string::npos;
            },
            60000))
            << answer() << output();
    }
}

// A billing script answers the billing page's request with an object, as
// it may answer any waiting request: the page gets its JSON text.
TEST_F(script_host_program, a_billing_script_may_answer_with_an_object)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    write_whole("js/billing.js",
                "system.bill = function (r) {\n"
                "  system.setTimeout(function () { r.callback(r.id, 200, {plan: 'flat', credit: 12.5, action: r.action}); }, 10);\n"
                "};\n");
    ASSERT_EQ(rest({.credentials = admin, .path = "rest/domain/example.com/billing"}), "200") << output();
    EXPECT_EQ(answer(), "{\"plan\":\"flat\",\"credit\":12.5,\"action\":\"retrieve\"}");
}

// The administrator moves the trunk to another carrier's script (its
// "code"), whose script file has no number function: the trunk's calls
// keep their own numbers, and nothing of the former carrier's script
// renumbers them any more.
TEST_F(script_host_program, a_trunk_moved_to_another_script_runs_only_that_script)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    phone_41 = free_udp_port();
    register_phone("41", phone_41);
    // The carrier's script renumbers the caller first.
    trunk_call_to_41();
    found.clear();
    ASSERT_TRUE(wait_for_record("lookup [", found)) << seen_text() << output();
    EXPECT_NE(found.find("\"+15550100\""), std::string::npos) << found;

    write_whole("js/trunk-plain.js",
                "function header(request) { trunk_record('plain header', [request.number]); return {}; }\n");
    ASSERT_EQ(rest({.credentials = admin, .method = "POST",
                    .path = "rest/domain/example.com/edit_trunk/" + std::to_string(trunk),
                    .body = "{\"code\":\"plain\"}"}),
              "200")
        << answer();
    take();
    seen.clear();
    trunk_call_to_41();
    found.clear();
    ASSERT_TRUE(wait_for_record("lookup [", found)) << seen_text() << output();
    EXPECT_EQ(found.find("\"+15550100\""), std::string::npos) << found;
    EXPECT_NE(found.find("4930555"), std::string::npos) << found;
    for (const std::string& r : seen)
        EXPECT_NE(r.compare(0, 7, "number "), 0) << seen_text();
}

// The start-up scripts' list as an editor may save it, with a UTF-8 byte
// order mark in front: the start-up scripts run all the same.
TEST_F(script_host_program, a_manifest_with_a_byte_order_mark_runs_its_start_up_scripts)
{
    prepare_scripts = [] { write_whole("js/manifest.json", "\xEF\xBB\xBF" + read_whole("js/manifest.json")); };
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    EXPECT_EQ(logged("manifest.json is no JSON object"), 0);
    EXPECT_EQ(logged("Script: Loaded start-up script events.js"), 1);
}

// A device application whose script answers with a code that is no HTTP
// status (a number it failed to read, one of four digits): the device gets
// the failing script's 500, not a status line it cannot read.
TEST_F(script_host_program, a_device_application_answers_only_http_status_codes)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    struct answer_case {
        const char* code;    // as the script gives it
        const char* status;  // what the device gets
    };
    const answer_case cases[] = {
        {"parseInt('none')", "500"}, {"1000", "500"}, {"99", "500"}, {"-404", "500"}, {"1e12", "500"},
        {"404", "404"}, {"'302'", "302"},
    };
    for (const answer_case& a : cases) {
        SCOPED_TRACE(a.code);
        write_whole("js/app.js", std::string("system.app = function (request) {\n"
                                             "  return {code: ") + a.code +
                                     ", 'content-type': 'text/plain', body: 'menu'};\n};\n");
        const std::string status =
            run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -A 'AcmeApp " + std::string(phone_mac) +
                        "' -u " + phone_mac + ":macpass-1 http://127.0.0.1:" + std::to_string(http_port) + "/app/menu");
        EXPECT_EQ(status, a.status) << output();
    }
}

// A transcription service that has not answered yet when a runaway script
// leaves the heap full: the program makes a fresh heap, in which the
// service's answer can never arrive, and the voicemail's notice is mailed
// without a transcript rather than never.
TEST_F(script_host_program, a_voicemail_waiting_for_its_transcript_is_mailed_when_the_heap_is_made_anew)
{
    prepare_scripts = [] {
        write_whole("js/transcribe.js",
                    "system.transcribe = function (message, audio, cut, language, country, done) {\n"
                    "  system.record('transcribe', [message]);\n"
                    "  system.waiting = done;\n"
                    "};\n");
    };
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    mails_before = mails_to("forty-two@example.com").size();
    leave_voicemail_for_42();
    ASSERT_TRUE(wait_for_record("transcribe", found)) << seen_text() << output();
    EXPECT_EQ(mails_to("forty-two@example.com").size(), mails_before);

    const int renewed = logged("made a fresh heap");
    EXPECT_EQ(rest({.credentials = admin, .method = "POST", .path = "rest/system/script",
                    .body = "var hoard = []; while (true) hoard.push(new Uint8Array(1 << 20));"}),
              "200");
    EXPECT_EQ(answer(), "false");
    EXPECT_TRUE(wait_until([&] { return logged("made a fresh heap") > renewed; }, 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return mails_to("forty-two@example.com").size() > mails_before; }, 60000))
        << output();
    const auto mails = mails_to("forty-two@example.com");
    ASSERT_GT(mails.size(), mails_before);
    EXPECT_EQ(cell(mails.back(), "body").find("Transcript:"), std::string::npos) << cell(mails.back(), "body");
}

// A carrier's call waits for the caller-ID look-up when a runaway script
// leaves the heap full: in the fresh heap the look-up's answer can never
// arrive, and the call goes on to 41 as one the look-up did not name.
TEST_F(script_host_program, a_call_waiting_for_its_caller_id_lookup_goes_on_when_the_heap_is_made_anew)
{
    prepare_scripts = [] {
        write_whole("js/lookup.js",
                    "system.lookup = function (request, done) {\n"
                    "  system.record('lookup', [request.ani]);\n"
                    "  system.waiting = done;\n"
                    "};\n");
    };
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    phone_41 = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(register_phone("41", phone_41));
    std::thread call([this] { trunk_call_to_41(); });
    found.clear();
    const bool asked = wait_for_record("lookup", found);
    const int renewed = logged("made a fresh heap");
    EXPECT_EQ(rest({.credentials = admin, .method = "POST", .path = "rest/system/script",
                    .body = "var hoard = []; while (true) hoard.push(new Uint8Array(1 << 20));"}),
              "200");
    EXPECT_EQ(answer(), "false");
    call.join();
    ASSERT_TRUE(asked) << seen_text() << output();
    EXPECT_GT(logged("made a fresh heap"), renewed) << output();
    EXPECT_TRUE(call_passed) << output();
    EXPECT_FALSE(invite_to_41.empty()) << output();
}

// The administrator replaces a certificate script whose system.off never
// ends: that off uses up the call's time and is stopped, and the new text,
// which never got to run, runs at the next use instead of the old one
// answering until the file changes again.
TEST_F(script_host_program, a_script_replaced_after_an_off_that_never_ends_runs_at_its_next_use)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string found;
    ASSERT_TRUE(wait_for_record("pbxinit", found)) << seen_text() << output();
    auto challenge = [&] {
        EXPECT_EQ(rest({.path = ".well-known/acme-challenge/tok"}), "200");
        return answer();
    };
    write_whole("js/acme.js", "system.off = function () { while (true) {} };\n"
                              "system.acme = function () { return 'old'; };\n");
    EXPECT_EQ(challenge(), "old");
    write_whole("js/acme.js", "system.off = function () {};\n"
                              "system.acme = function () { return 'new'; };\n");
    const int timed_out = logged("Script acme.js timed out");
    EXPECT_EQ(challenge(), "");
    EXPECT_TRUE(wait_until([&] { return logged("Script acme.js timed out") > timed_out; }, 30000)) << output();
    EXPECT_EQ(challenge(), "new");
    EXPECT_EQ(challenge(), "new");
}
