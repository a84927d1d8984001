#pragma once
// The whole program for end-to-end call tests, run as a process of its own:
// start executes this test binary again, and the new process (the test's
// own code, the program's libraries) runs the test's in_child function and
// then the normal start-up, pbx_main, under the built program's name. It
// is an ordinary process, not a fork of the threaded test process, so
// every sanitizer follows it as it would the built program, and its memory
// holds nothing of the test's: it reads the tables the test wrote into the
// folder. A probe thread in it answers questions about its tables (call and
// leg rows, call records) under the control lock, so that a test can check
// what a finished call left behind without a way into the program that the
// program itself would have to offer.
//
// in_child is a plain function (a lambda without captures converts to
// one): the new process finds it by its place in the binary. A value it
// needs from the test goes through the int argument.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class served_pbx {
public:
    // in_child runs in the started program just before its start-up. Its
    // sanitizer reports go to the current folder, and the destructor fails
    // the test when there is one.
    explicit served_pbx(void (*in_child)());
    served_pbx(void (*in_child)(int), int argument);
    ~served_pbx();
    served_pbx(const served_pbx&) = delete;
    served_pbx& operator=(const served_pbx&) = delete;

    // Starts the program with the arguments (the program name is added) in
    // the current folder; its output goes to "output.txt". Then waits until
    // the SIP port answers a keep-alive; false (with the output in why) when
    // it never did, at once when the program ended. The test asserts it.
    [[nodiscard]] bool start(const std::vector<std::string>& arguments, int sip_port, std::string& why);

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
    // The elements of the wake-up list, earliest first: "account", "kind"
    // and "in" (milliseconds until due, negative once due).
    std::vector<std::map<std::string, std::string>> wakeups();
    // The program's memory report (one JSON object), empty when the child
    // does not answer.
    std::string memory_report();
    // The started program's process id, -1 before the start.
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
    void (*plain_hook)() = nullptr;
    void (*argument_hook)(int) = nullptr;
    int hook_argument = 0;
    pid_t child = -1;
    int probe_fd = -1;   // the test's end of the probe socket
    std::string folder;  // where the program's sanitizer reports go
};

// In the started program (from in_child): runs work on a thread of its own
// once the program has started its threads. A thread made before that would
// run beside the start-up, which writes without locks.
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
// An account of the type (hunts, srvflags, acds, orbits ...) with the
// number in the domain, its row of that type's table (rows) holding the
// cells given by column name. Returns the account, 0 when it could not be
// made (with the reason as the test's failure).
class table;
int add_typed_account(int domain, const std::string& number, const char* type, table& rows,
                      const std::map<std::string, std::string>& cells);
