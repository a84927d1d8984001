#pragma once
// The NOTIFYs that the control half asked the server half to send (command
// "send a NOTIFY"), read off the command queue without running them.
#include <string>
#include <vector>

#include "support/control_standin.h"

struct sent_notify {
    std::string call_id, event, content_type, body;
};

// Every queued command is taken; the NOTIFYs among them come back, oldest
// first; the files asked to be deleted go to deleted when given. The caller
// holds ctrl_run_mutex, which is let go meanwhile.
inline std::vector<sent_notify> take_sent_notifies(std::vector<std::string>* deleted = nullptr)
{
    ctrl_run_mutex.unlock("take_sent_notifies", 1);
    const std::vector<recorded_message> commands = take_posted_commands();
    ctrl_run_mutex.lock("take_sent_notifies", 2);
    auto text = [](const str& s) { return std::string(s.data(), size_t(s.length())); };
    std::vector<sent_notify> out;
    for (const recorded_message& command : commands) {
        if (command.tag == 12 && deleted != nullptr)
            deleted->push_back(text(tlv_element(command.value, 85)));
        if (command.tag != cmd_send_notify)
            continue;
        out.push_back(sent_notify{text(tlv_element(command.value, tlv_port_number)),
                                  text(tlv_element(command.value, 49)), text(tlv_element(command.value, 149)),
                                  text(tlv_element(command.value, 15))});
    }
    return out;
}
