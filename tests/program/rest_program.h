#pragma once
// The started program's REST interface as the system tests reach it: curl
// on loopback, the answer's body in "body.txt" (its head in a file of the
// caller's choice), and the start of a served program with its HTTP
// listener on a loopback port. Every answer lands in the current folder,
// so one test's requests follow each other, never run side by side.
#include <regex>
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "system/system_fixture.h"

// One request. A body is either text (written to "request.json" first) or
// a file sent as it is. Every member has an initializer, so a designated
// list names only what a request needs.
struct rest_call {
    std::string credentials{};  // "name:password"; empty sends none
    std::string method = "GET";
    std::string path{};         // without the leading slash
    std::string body{};         // sent when not empty
    std::string body_file{};    // sent when not empty
    std::string head_file{};    // receives the answer's head when not empty
    std::string options{};      // further curl options, as shell words
    int max_seconds = 30;       // generous: the machine may be loaded
};

// The answer's status code ("000" when nothing answered); the body goes to
// "body.txt".
inline std::string rest_curl(int http_port, const rest_call& call)
{
    std::string body_file = call.body_file;
    if (!call.body.empty()) {
        write_whole("request.json", call.body);
        body_file = "request.json";
    }
    return run_command("curl -s" + (call.head_file.empty() ? std::string() : " -D " + call.head_file) +
                       " -o body.txt -w '%{http_code}' --max-time " + std::to_string(call.max_seconds) + " -X " +
                       call.method + (call.options.empty() ? "" : " " + call.options) +
                       (call.credentials.empty() ? "" : " -u '" + call.credentials + "'") +
                       (body_file.empty() ? "" : " --data-binary @" + body_file) + " 'http://127.0.0.1:" +
                       std::to_string(http_port) + "/" + call.path + "'");
}

// The body of the last answer.
inline std::string rest_answer() { return read_whole("body.txt"); }

// A header's value in the head file of the last answer, "" when it has none.
inline std::string rest_header(const std::string& name, const std::string& head_file = "head.txt")
{
    const std::string head = read_whole(head_file);
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// The main administrator's web session cookie ("session=..."), logged in
// from this machine on http_port with the empty password that opens while
// none is set; empty when none was given.
inline std::string admin_session_cookie(int http_port)
{
    write_whole("login.json", "{\"name\":\"auth\",\"value\":\"admin \"}");
    run_command("curl -s --max-time 30 -o /dev/null -D login.txt --data-binary @login.json "
                "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session'");
    std::smatch m;
    const std::string head = read_whole("login.txt");
    if (std::regex_search(head, m, std::regex("Set-Cookie: (session=[0-9a-z]{20})")))
        return m[1];
    return std::string();
}

// Picks the SIP and HTTP ports, writes the call settings with the HTTP
// listener on loopback (and the extra elements), starts the program in the
// foreground with full logging and waits until its REST interface answers.
// False with the reason in why when it did not start or never answered.
inline bool start_rest_program(served_pbx& server, int& sip_port, int& http_port, std::string& why,
                               const std::string& extra_elements = "")
{
    sip_port = free_udp_port();
    http_port = free_tcp_port();
    write_call_settings(sip_port,
                        "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" + extra_elements);
    if (!server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
        return false;
    const int port = http_port;
    if (wait_until([&] { return rest_curl(port, {.path = "rest/system/config"}) != "000"; }, 60000))
        return true;
    why = read_whole("output.txt");
    return false;
}
