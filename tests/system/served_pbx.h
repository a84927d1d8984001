#pragma once
// The whole program for end-to-end call tests, run in a child of the test
// process: the child is forked before the test prepares the tables (so its
// memory holds none of them), waits until the folder is ready, puts the
// test's call classes into the registry and then runs the normal start-up.
// A probe thread in the child answers questions about its tables (call and
// leg rows, call records) under the control lock, so that a test can check
// what a finished call left behind without a way into the program that
// the program itself would have to offer.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class served_pbx {
public:
    // Forks now; in_child runs in the child just before the start-up. The
    // child's sanitizer reports go to the current folder, and the destructor
    // fails the test when there is one.
    explicit served_pbx(std::function<void()> in_child);
    ~served_pbx();
    served_pbx(const served_pbx&) = delete;
    served_pbx& operator=(const served_pbx&) = delete;

    // Lets the child start with the arguments (the program name is added);
    // its output goes to "output.txt". Then waits until the SIP port answers
    // a keep-alive; false (with the output in why) when it never did.
    bool start(const std::vector<std::string>& arguments, int sip_port, std::string& why);

    // The number of rows of the in-memory table ("cobjs", "legs"), -1 when
    // the child does not answer.
    int row_count(const std::string& table);
    // Every row of the call-record table ("cdr") or of an in-memory table
    // ("legs"), each a column map.
    std::vector<std::map<std::string, std::string>> records(const std::string& table);
    // The phone's effective key list as button JSON ("[]" when it has
    // none), for the account's domain; empty when the child does not answer.
    std::string phone_keys(int account, const std::string& mac);
    // A key writer's text for the phone ("yealink", "fenk", "spa", or
    // "lines" for the line-key count) as the inside of a JSON string.
    std::string key_text(const std::string& family, int account, const std::string& mac);
    // The mails the program handed to its mail queue, oldest first: "kind",
    // "to", "subject", "type", "attachments" ("name:type:bytes", comma
    // separated) and "body" (tabs and line breaks as blanks).
    std::vector<std::map<std::string, std::string>> mails();
    // The program's memory report (one JSON object), empty when the child
    // does not answer.
    std::string memory_report();
    // The child's process id.
    pid_t pid() const { return child; }
    // Writes one cell of an in-memory table in the running program, as an
    // administrator's change would (not saved).
    bool set_cell(const std::string& table, int row, const std::string& column, const std::string& value);
    // Sends the signal to the running program and waits at most limit_ms
    // for it to end: its exit status (128 + the signal when a signal ended
    // it), -1 when it still ran (it is then left to the destructor).
    int stop_with(int signal_number, int limit_ms);
    // Whether a line of the child's output holds the text, waiting at most
    // limit_ms for it.
    static bool output_has(const std::string& text, int limit_ms);

private:
    std::string ask(const std::string& question);
    static std::vector<std::map<std::string, std::string>> parse_records(const std::string& all);
    pid_t child = -1;
    int go_fd = -1;      // parent's end of the start signal
    int probe_fd = -1;   // parent's end of the probe socket
    std::string folder;  // where the child's sanitizer reports go
};

// In the child (from in_child): runs work on a thread of its own once the
// program has started its threads. A thread made before that would run
// beside the start-up, which writes without locks.
void start_child_thread(std::function<void()> work);

// The settings file of a program that serves SIP over UDP on loopback only,
// every other listener closed (but those extra_elements set), with the
// cell key of prepare_call_tables.
void write_call_settings(int sip_port, const std::string& extra_elements = "");

// What the call tests' folder holds.
struct call_account {
    std::string name;
    std::string password;
    std::string euse;   // empty: an ordinary phone
};
struct call_trunk {
    std::string name;
    std::string address;          // the trunk's own address ("aadr")
    std::string dial_extension;   // the destination rules
    std::string extra;            // further cells as "<col>value</col>"
};
// Writes domain_name with the accounts (extensions) and the trunks, made
// through the account functions, into the tables of the current folder.
// Returns the domain's row, 0 on failure.
int prepare_call_tables(const std::string& domain_name, const std::vector<call_account>& accounts,
                        const std::vector<call_trunk>& trunks, const std::map<std::string, std::string>& domain_cells);
