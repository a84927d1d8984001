#include "served_pbx.h"
#include "system/program_runner.h"

#include <algorithm>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "app/memory_report.h"
#include "app/startup.h"
#include "core/callback.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/button_profiles.h"
#include "pbx/buttons/key_writers.h"
#include "pbx/caller/wakeup.h"
#include "pbx/domain/domains.h"
#include "pbx/mail/email_messages.h"
#include "support/queued_mails.h"
#include "support/sanitizer_reports.h"
#include "support/test_child.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The program reads the encrypted cells (passwords) with the key it finds
// in pbx.xml, so the tables are written with the same one.
const char* const cell_key = "AAECAwQFBgcICQoLDA0ODw==";

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// One line (without its newline) from fd; false at the end.
bool read_line(int fd, std::string& line, int limit_ms)
{
    line.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        if (limit_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
        }
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

// Every row of a table, one line each: "row=N" and tab-separated
// "column=value" cells (a newline or tab of a value as a blank).
template <typename rows>
std::string row_lines(rows& t)
{
    std::string out;
    for (int row = 1; row < t.get_next_row(); row++) {
        if (!t.row_exists(row))
            continue;
        std::map<str, str> cells;
        t.get_row_map(row, cells);
        std::string line = "row=" + std::to_string(row);
        for (const auto& [column, value] : cells) {
            std::string v = text_of(value);
            for (char& c : v)
                if (c == '\n' || c == '\t')
                    c = ' ';
            line += "\t" + text_of(column) + "=" + v;
        }
        out += line + "\n";
    }
    return out;
}

// The answer to one question, in the child under the control lock. An
// answer is any number of lines and then an empty one.
std::string answer(const std::string& question)
{
    std::string out;
    ctrl_run_mutex.lock("served_pbx probe", 1);
    if (question.rfind("count ", 0) == 0) {
        table* t = table_by_name(str(question.substr(6).c_str()));
        out = std::to_string(t ? t->row_count() : -1) + "\n";
    } else if (question.rfind("cell ", 0) == 0) {
        // "cell <table> <row> <column> <value...>"
        std::vector<std::string> words;
        size_t at = 5;
        for (int i = 0; i < 3; i++) {
            const size_t blank = question.find(' ', at);
            words.push_back(question.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
            at = blank == std::string::npos ? question.size() : blank + 1;
        }
        table* t = table_by_name(str(words[0].c_str()));
        if (t && words.size() == 3) {
            t->set(std::stoi(words[1]), str(words[2].c_str()), str(question.substr(at).c_str()), save::later);
            out = "ok\n";
        }
    } else if (question.rfind("keys ", 0) == 0) {
        // "keys <account> <mac>": the phone's effective key list.
        const size_t blank = question.find(' ', 5);
        const int account = std::atoi(question.substr(5, blank - 5).c_str());
        const str mac(blank == std::string::npos ? "" : question.substr(blank + 1).c_str());
        button_list keys;
        load_button_profile(get_account_domain(account), account, mac, keys);
        out = text_of(button_list_json(keys)) + "\n";
    } else if (question.rfind("key_text ", 0) == 0) {
        // "key_text <family> <account> <mac>": the family's key text as the
        // inside of a JSON string (so that its line breaks stay in one line).
        std::vector<std::string> words;
        std::stringstream in(question.substr(9));
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.size() == 3) {
            const int account = std::atoi(words[1].c_str());
            const str mac(words[2].c_str());
            str text;
            if (words[0] == "yealink")
                text = write_yealink_keys(account, mac, str("T46S"));
            else if (words[0] == "fenk")
                text = write_fenk_keys(account, mac, str("http://prov.example.com"));
            else if (words[0] == "spa")
                text = write_spa_keys(account, mac);
            else if (words[0] == "lines")
                text = str(count_private_keys(account, mac), 1);
            out = text_of(json_escape_string(text)) + "\n";
        }
    } else if (question == "mails") {
        // The mails waiting in the mail queue, one line each; the body with
        // its tabs and line breaks as blanks.
        const auto flat = [](const str& value) {
            std::string v = text_of(value);
            std::replace(v.begin(), v.end(), '\t', ' ');
            std::replace(v.begin(), v.end(), '\n', ' ');
            std::replace(v.begin(), v.end(), '\r', ' ');
            return v;
        };
        for (const queued_mail& m : queued_mails()) {
            std::string attachments;
            for (const email_attachment& a : m.attachments)
                attachments += (attachments.empty() ? "" : ",") + text_of(a.name) + ":" + text_of(a.type) + ":" +
                               std::to_string(a.content.length());
            out += "from=" + text_of(m.from) + "\tto=" + text_of(m.to) + "\tsubject=" + text_of(m.subject) +
                   "\ttype=" + text_of(m.type) + "\tattachments=" + attachments + "\tbody=" + flat(m.body) + "\n";
        }
    } else if (question == "wakeups") {
        // The wake-up list, earliest first; "in" is the time until the
        // element is due, in milliseconds (negative once it is).
        const int64_t now = int64_t(time_ms::now().value);
        for (const auto& [due, e] : wakeup_list())
            out += "account=" + std::to_string(e.account) + "\tkind=" + text_of(e.kind) +
                   "\tin=" + std::to_string(int64_t(due.value) - now) + "\n";
    } else if (question == "meminfo") {
        out = text_of(get_meminfo()) + "\n";
    } else if (question.rfind("records ", 0) == 0) {
        const str name(question.substr(8).c_str());
        // Both look-ups give an empty stand-in for a name they do not
        // know: the in-memory table is taken when the name is one of them.
        if (large_table_by_name(name)->get_next_row() > 1)
            out = row_lines(*large_table_by_name(name));
        else
            out = row_lines(*table_by_name(name));
    }
    ctrl_run_mutex.unlock("served_pbx probe", 2);
    return out + "\n";
}

void serve_probe(int fd)
{
    std::string question;
    while (read_line(fd, question, -1))
        if (!write_all(fd, answer(question)))
            break;
    _exit(0);
}

// Whether the started program has ended; it is then reaped, with its exit
// status (128 + the signal when a signal ended it) in status.
bool program_ended(pid_t child, int& status)
{
    int raw = 0;
    if (waitpid(child, &raw, WNOHANG) != child)
        return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

// Whether the program's line of the ports it serves ("Serving on ...",
// once its listeners are open) is out and leaves the SIP port out: it
// could not open it and serves on without it.
bool serves_without(int server_port)
{
    const std::string output = read_whole("output.txt");
    const size_t at = output.find("Serving on ");
    if (at == std::string::npos)
        return false;
    const std::string line = output.substr(at, output.find('\n', at) - at);
    const std::string port = ":" + std::to_string(server_port);
    for (size_t p = line.find(port); p != std::string::npos; p = line.find(port, p + 1))
        if (p + port.size() == line.size() || !std::isdigit(static_cast<unsigned char>(line[p + port.size()])))
            return false;
    return true;
}

// Sends keep-alive NOTIFYs until the server's SIP port answers one; false
// when the limit passed, the program ended (reaped, child then -1) or it
// serves without the port.
bool wait_for_sip(int server_port, pid_t& child, int& status)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(server_port));
    const std::string via = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    // Generous for a loaded machine, and the more so under a sanitizer,
    // yet a start that hangs still ends its test within a minute or so.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(tests_sanitized() ? 150 : 50);
    bool answered = false;
    for (int i = 0; !answered && std::chrono::steady_clock::now() < limit; i++) {
        if (program_ended(child, status)) {
            child = -1;
            break;
        }
        if (serves_without(server_port))
            break;
        const std::string id = "probe-" + std::to_string(i);
        const std::string text = "NOTIFY sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK-" +
                                 id + "\r\nFrom: <sip:probe@" + via + ">;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\n"
                                 "Call-ID: " + id + "\r\nCSeq: 1 NOTIFY\r\nEvent: keep-alive\r\n"
                                 "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        pollfd p = {fd, POLLIN, 0};
        answered = poll(&p, 1, 250) > 0;
    }
    close(fd);
    return answered;
}

// The child's threads that wait for the thread start (start_child_thread).
// Made from a job of the started program's job thread: that thread itself
// was made after the lock-free start-up, so whatever the start-up wrote
// without locks is seen by them.
std::vector<std::function<void()>>* waiting_threads = nullptr;

void start_waiting_threads()
{
    for (std::function<void()>& work : *waiting_threads)
        std::thread(std::move(work)).detach();
    waiting_threads->clear();
}

// What the executed test binary is told: "<hook> <argument> <probe fd>",
// the hook as its distance from this function (the same file is mapped in
// both processes, only at other addresses) and with an "a" before it when
// it takes the argument.
constexpr const char* served_variable = "PBX_SERVED_PROGRAM";

void hook_anchor() {}

std::string hook_text(void (*plain)(), void (*with_argument)(int), int argument, int probe)
{
    const auto anchor = reinterpret_cast<std::intptr_t>(&hook_anchor);
    const std::intptr_t distance =
        plain ? reinterpret_cast<std::intptr_t>(plain) - anchor : reinterpret_cast<std::intptr_t>(with_argument) - anchor;
    return std::string(plain ? "" : "a") + std::to_string(distance) + " " + std::to_string(argument) + " " +
           std::to_string(probe);
}

// The started program: the test's function, the probe, then the start-up.
int served_program_main(int argc, char** argv)
{
    const char* told = getenv(served_variable);
    if (told == nullptr)
        return 2;
    const bool takes_argument = *told == 'a';
    std::intmax_t distance = 0;
    int argument = 0;
    int probe = -1;
    if (std::sscanf(told + (takes_argument ? 1 : 0), "%jd %d %d", &distance, &argument, &probe) != 3)
        return 2;
    // Programs that this one starts are no test binaries.
    unsetenv(served_variable);
    unsetenv(test_child_variable);
    const std::intptr_t at = reinterpret_cast<std::intptr_t>(&hook_anchor) + std::intptr_t(distance);
    // As in the built program: start-up runs alone until the threads switch
    // locking on.
    locking_disabled = true;
    // Composed mails wait in the queue (the tests read them there), unless
    // a test names its own mail server.
    smtp_client_for(str(held_smtp_server)).state = smtp_dns;
    if (takes_argument)
        reinterpret_cast<void (*)(int)>(at)(argument);
    else
        reinterpret_cast<void (*)()>(at)();
    start_child_thread([probe] { serve_probe(probe); });
    pbx_main(argc, argv);
    return 0;
}

struct served_program_entry {
    served_program_entry() { test_child_entry = served_program_main; }
} register_entry;

}  // namespace

void start_child_thread(std::function<void()> work)
{
    if (!waiting_threads) {
        waiting_threads = new std::vector<std::function<void()>>;
        // Never destroyed: the child ends with the program.
        (new timeout)->callback(job_queue, 0, callback_argument(start_waiting_threads));
    }
    waiting_threads->push_back(std::move(work));
}

served_pbx::served_pbx(void (*in_child)()) : plain_hook(in_child), folder(sanitizer_reports::absolute_folder("."))
{
}

served_pbx::served_pbx(void (*in_child)(int), int argument)
    : argument_hook(in_child), hook_argument(argument), folder(sanitizer_reports::absolute_folder("."))
{
}

served_pbx::~served_pbx()
{
    if (probe_fd >= 0)
        close(probe_fd);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    const std::string reports = take_sanitizer_reports(folder);
    if (!reports.empty())
        ADD_FAILURE() << "the served program's sanitizer reports:\n" << reports;
}

int served_pbx::stop_with(int signal_number, int limit_ms)
{
    if (child <= 0)
        return -1;
    kill(child, signal_number);
    int status = 0;
    if (!wait_until([&] { return program_ended(child, status); }, limit_ms))
        return -1;
    child = -1;
    return status;
}

bool served_pbx::start(const std::vector<std::string>& arguments, int sip_port, std::string& why)
{
    if (child > 0 || probe_fd >= 0) {
        why = "the program was started already";
        return false;
    }
    int probe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, probe) != 0) {
        why = "no probe socket";
        return false;
    }
    // Everything the child needs is made before the fork: the child of a
    // threaded process only executes.
    std::vector<std::string> all = {PBX_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_with_report_path(folder);
    environment.push_back(std::string(test_child_variable) + "=served");
    environment.push_back(std::string(served_variable) + "=" +
                          hook_text(plain_hook, argument_hook, hook_argument, probe[1]));
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Emptied before the fork, so that the start's checks never read what
    // an earlier program of the same test wrote there.
    const int out = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    child = fork();
    if (child == 0) {
        dup2(out, 1);
        dup2(out, 2);
        // The program's end of the probe stays open across the exec.
        fcntl(probe[1], F_SETFD, 0);
        // The running binary itself, even when a rebuild has replaced the
        // file under its name meanwhile.
        execve("/proc/self/exe", argv.data(), envp.data());
        _exit(127);
    }
    close(probe[1]);
    if (out >= 0)
        close(out);
    if (child < 0) {
        close(probe[0]);
        why = "fork failed";
        return false;
    }
    probe_fd = probe[0];
    int status = 0;
    if (wait_for_sip(sip_port, child, status))
        return true;
    why = (child < 0                    ? "the started server ended (status " + std::to_string(status) + ") before it answered SIP\n"
           : serves_without(sip_port) ? "the started server serves without its SIP port " + std::to_string(sip_port) + "\n"
                                      : std::string("the started server sent no SIP answer\n")) +
          read_whole("output.txt");
    return false;
}

std::string served_pbx::ask(const std::string& question)
{
    if (probe_fd < 0 || !write_all(probe_fd, question + "\n"))
        return std::string();
    std::string all, line;
    while (read_line(probe_fd, line, 60000) && !line.empty())
        all += line + "\n";
    return all;
}

std::string served_pbx::phone_keys(int account, const std::string& mac)
{
    std::string answer = ask("keys " + std::to_string(account) + " " + mac);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

std::string served_pbx::key_text(const std::string& family, int account, const std::string& mac)
{
    std::string answer = ask("key_text " + family + " " + std::to_string(account) + " " + mac);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

std::string served_pbx::memory_report()
{
    const std::string got = ask("meminfo");
    return got.empty() ? got : got.substr(0, got.size() - 1);
}

int served_pbx::row_count(const std::string& table)
{
    const std::string got = ask("count " + table);
    return got.empty() ? -1 : std::stoi(got);
}

bool served_pbx::set_cell(const std::string& table, int row, const std::string& column, const std::string& value)
{
    return ask("cell " + table + " " + std::to_string(row) + " " + column + " " + value) == "ok\n";
}

std::vector<std::map<std::string, std::string>> served_pbx::records(const std::string& table)
{
    return parse_records(ask("records " + table));
}

std::vector<std::map<std::string, std::string>> served_pbx::wakeups()
{
    return parse_records(ask("wakeups"));
}

std::vector<std::map<std::string, std::string>> served_pbx::mails()
{
    return parse_records(ask("mails"));
}

std::vector<std::map<std::string, std::string>> served_pbx::parse_records(const std::string& all)
{
    std::vector<std::map<std::string, std::string>> rows;
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end - at);
        at = end == std::string::npos ? all.size() : end + 1;
        std::map<std::string, std::string> cells;
        size_t field = 0;
        while (field <= line.size()) {
            size_t stop = line.find('\t', field);
            if (stop == std::string::npos)
                stop = line.size();
            const std::string cell = line.substr(field, stop - field);
            const size_t equals = cell.find('=');
            if (equals != std::string::npos)
                cells[cell.substr(0, equals)] = cell.substr(equals + 1);
            field = stop + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

bool served_pbx::output_has(const std::string& text, int limit_ms)
{
    return program_output_has(text, limit_ms);
}

void write_call_settings(int sip_port, const std::string& extra_elements)
{
    auto element = [](const char* name, const std::string& value) {
        return "<" + std::string(name) + ">" + value + "</" + name + ">";
    };
    std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    // A listener that the extra elements name is theirs to open.
    for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                               "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
        if (extra_elements.find("<" + std::string(closed) + ">") == std::string::npos)
            settings += element(closed, "");
    // Every phone of a test shares 127.0.0.1: refused calls must not put
    // it on the black list.
    settings += element("ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port)) +
                element("ip_dhcp_monitor", "0") + element("blacklist_attempts", "100000") +
                element("random", cell_key) + extra_elements;
    if (extra_elements.find("<email_smtp>") == std::string::npos)
        settings += element("email_smtp", held_smtp_server);
    settings += "</pbx-config>";
    write_whole("pbx.xml", settings);
}

int prepare_call_tables(const std::string& domain_name, const std::vector<call_account>& accounts,
                        const std::vector<call_trunk>& trunks, const std::map<std::string, std::string>& domain_cells)
{
    ctrl_write_registry(setting::random, str(cell_key), false);
    declare_tables();
    ctrl_run_mutex.lock("prepare_call_tables", 1);
    create_domain({str(domain_name.c_str())});
    const int domain = find_domain_alias(str(domain_name.c_str()));
    for (const auto& [column, value] : domain_cells)
        tbl_domains.set(domain, str(column.c_str()), str(value.c_str()), save::now);
    for (const call_account& a : accounts) {
        const str id = create_user(domain, 0, {str(a.name.c_str())}, str("extensions"), true, false);
        if (!id.is_integer()) {
            ctrl_run_mutex.unlock("prepare_call_tables", 2);
            return 0;
        }
        const int ext = tbl_extensions.new_row(true);
        tbl_extensions.set(ext, col::extensions::password, str(a.password.c_str()), save::now);
        if (!a.euse.empty())
            tbl_extensions.set(ext, str("euse"), str(a.euse.c_str()), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(ext, 0), save::now);
    }
    for (const call_trunk& t : trunks) {
        const int row = tbl_trunks.new_row(true);
        tbl_trunks.set(row, str("name"), str(t.name.c_str()), save::now);
        tbl_trunks.set(row, str("type"), str("static"), save::now);
        tbl_trunks.set(row, str("domain"), str(domain, 0), save::now);
        tbl_trunks.set(row, str("aadr"), str(t.address.c_str()), save::now);
        tbl_trunks.set(row, str("dial_extension"), str(t.dial_extension.c_str()), save::now);
        // "<col>value</col>..."
        for (size_t at = 0; (at = t.extra.find('<', at)) != std::string::npos;) {
            const size_t name_end = t.extra.find('>', at);
            const std::string column = t.extra.substr(at + 1, name_end - at - 1);
            const size_t close_at = t.extra.find("</" + column + ">", name_end);
            const std::string value = t.extra.substr(name_end + 1, close_at - name_end - 1);
            tbl_trunks.set(row, str(column.c_str()), str(value.c_str()), save::now);
            at = close_at + column.size() + 3;
        }
    }
    ctrl_run_mutex.unlock("prepare_call_tables", 2);
    return domain;
}

int add_typed_account(int domain, const std::string& number, const char* type, table& rows,
                      const std::map<std::string, std::string>& cells)
{
    ctrl_run_mutex.lock("add_typed_account", 1);
    const str id = create_user(domain, 0, {str(number.c_str())}, str(type), true, false);
    int account = 0;
    if (id.is_integer()) {
        account = id.to_int();
        const int row = rows.new_row(true);
        for (const auto& [column, value] : cells)
            rows.set(row, str(column.c_str()), str(value.c_str()), save::now);
        tbl_users.set(account, col::users::id, str(row, 0), save::now);
    } else {
        ADD_FAILURE() << type << " " << number << ": " << std::string(id.data(), size_t(id.length()));
    }
    ctrl_run_mutex.unlock("add_typed_account", 2);
    return account;
}
