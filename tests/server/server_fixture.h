#pragma once
// What the tests of the server half share: a working folder of their own
// (the traced mutexes write their alerts to "mutex.txt" there), the log
// captured at every level, the run mutexes traced so that every "Must own"
// check is live, and empty queues and call ports at the start of each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/str.h"
#include "server/srv_dispatch.h"
#include "support/log_capture.h"
#include "support/std_text.h"

class server_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Empties the captured log and forgets the last line, so that a repeat is
// written again instead of being folded into it.
void reset_log();
// captured_log and log_has: support/log_capture.h.
int log_count(const std::string& text);
// The extra texts of the records with that text.
std::vector<std::string> log_extras(const std::string& text);

// The alerts the traced mutexes wrote ("" when none).
std::string mutex_alerts();

// Takes port index into use under the Call-ID, or frees every port.
void use_call_port(int index, const str& call_id, bool sending);
void free_all_call_ports();


// Puts a recording handler on a command or event tag for one test.
class handler_swap {
public:
    handler_swap(bool command, int tag, srv_handler handler) : command(command), tag(tag)
    {
        before = command ? set_command_handler(tag, handler) : set_event_handler(tag, handler);
    }
    ~handler_swap()
    {
        if (command)
            set_command_handler(tag, before);
        else
            set_event_handler(tag, before);
    }

private:
    bool command;
    int tag;
    srv_handler before;
};
