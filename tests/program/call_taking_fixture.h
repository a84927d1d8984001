#pragma once
// Shared steps of the whole-program tests in which a phone takes a call
// from where it waits (a ringing phone, an orbit, a queue, a mailbox) and
// keys on other phones watch the calls: a sipp watcher subscribed to the
// dialog state of a user, an orbit or a feature code, the dialog-info
// documents it was sent, and the one call that the taking phone and the
// caller end up sharing.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

// The dialog-info documents of the NOTIFYs in a sipp message trace, one
// per CSeq (a retransmission repeats its NOTIFY's), in CSeq order.
inline std::vector<std::string> dialog_bodies(const std::string& trace)
{
    std::map<long, std::string> by_cseq;
    const std::string all = read_whole(trace);
    const std::string start = "NOTIFY sip:", end = "</dialog-info>";
    for (size_t at = all.find(start); at != std::string::npos; at = all.find(start, at + 1)) {
        const size_t cseq = all.find("CSeq: ", at);
        const size_t xml = all.find("<?xml", at);
        const size_t stop = xml == std::string::npos ? std::string::npos : all.find(end, xml);
        if (cseq == std::string::npos || stop == std::string::npos)
            break;
        by_cseq.emplace(std::strtol(all.c_str() + cseq + 6, nullptr, 10),
                        all.substr(xml, stop + end.size() - xml) + "\n");
    }
    std::vector<std::string> out;
    for (const auto& [cseq, body] : by_cseq)
        out.push_back(body);
    return out;
}

class call_taking_test : public sipp_road_test {
protected:
    // The key of user (password "secret-<user>") watching the dialog state
    // of target in example.com from port, its dialog's Call-ID, log and
    // message trace as given; started once its first NOTIFY, the current
    // state, came.
    void start_watcher(std::unique_ptr<sipp_run>& watch, const std::string& user, const std::string& target, int port,
                       const std::string& call_id, const std::string& log, const std::string& trace)
    {
        watch = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "dialog_watcher.xml -s " + user +
            " -key target '" + target + "' -au " + user + " -ap secret-" + user + " -auth_uri '" + target +
            "@example.com' -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
            " -mp 0 -aa -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file " + log +
            " -trace_msg -message_file " + trace);
        ASSERT_TRUE(wait_until([&] { return !dialog_bodies(trace).empty(); }, 60000))
            << user << ": " << read_whole(log) << read_whole(trace) << output();
    }
    // Waits until a document of the trace holds the text; found, where
    // given, is then the first that does.
    static bool body_comes(const std::string& trace, const std::string& text, std::string* found = nullptr)
    {
        return wait_until(
            [&] {
                for (const std::string& body : dialog_bodies(trace))
                    if (body.find(text) != std::string::npos) {
                        if (found)
                            *found = body;
                        return true;
                    }
                return false;
            },
            60000);
    }
    // The watcher on port is told to leave its dialog (Call-ID) and its
    // scenario ended well; shown is the file a failure shows.
    static void end_watcher(sipp_run& watch, int port, const std::string& call_id, const std::string& shown)
    {
        nudge(port, call_id);
        watch.join();
        EXPECT_TRUE(watch.passed()) << watch.output << read_whole(shown);
    }
    // The taking phone's leg and the caller's are the only ones left and
    // share the one call, which is no longer of the type where the caller
    // waited (empty: of any type).
    static bool one_call_of_two_legs(served_pbx& server, const std::string& no_longer = "")
    {
        const auto legs = server.records("legs");
        const auto rows = server.records("cobjs");
        return legs.size() == 2 && rows.size() == 1 && (no_longer.empty() || cell(rows[0], "type") != no_longer) &&
               cell(legs[0], "ref") == cell(legs[1], "ref");
    }
};
