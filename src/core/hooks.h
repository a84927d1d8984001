#pragma once
// Hooks: how a lower layer tells a higher one that something happened (a
// packet arrived, a lookup is wanted, a row was saved), or asks it for what
// only it knows, without calling up a layer. This header lists every hook
// of the program, grouped by the layer that calls it; nothing else may call
// a higher layer.
//
// Each hook is one function pointer. install_event_hooks
// (app/event_hooks.cpp) fills them all once, at the very start of the
// program and of each test process, before any thread starts; after that
// they are only read, so calling one takes no lock. A hook nobody filled
// does nothing and gives back the empty value of its result: a tool or test
// that links a lower layer alone sees the event dropped.
//
// The caller's thread and locks stay with the call: each hook runs the
// listener synchronously, under whatever the caller holds (the comments say
// which lock that is where it matters).
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

struct dialog_list;
class ip_address;
class tcp_connection;
class time_ns;
struct tm;

template <typename signature>
class hook;

template <typename result, typename... arguments>
class hook<result(arguments...)> {
public:
    using function = result (*)(arguments...);

    constexpr hook() = default;
    hook(const hook&) = delete;
    hook& operator=(const hook&) = delete;

    void install(function listener) { target = listener; }
    bool is_installed() const { return target != nullptr; }
    result operator()(arguments... values) const
    {
        if (target == nullptr)
            return result();
        return target(values...);
    }

private:
    function target = nullptr;
};

namespace hooks {

// --- core ---
// The log writer thread hands a line to the remote log (syslog) listener;
// remote_log_enabled says whether one wants lines at all.
extern hook<bool()> remote_log_enabled;
extern hook<void(int level, const str& text, const str& extra, const struct tm& local)> remote_log_line;
// A setting's value by its index, read without the registry's assertion
// (the log writer thread).
extern hook<str(int index)> read_setting_nolock;

// --- db ---
// A setting's value by its index (control side).
extern hook<str(int index)> read_setting;
// Whether this system is a failover standby that must not write its files.
extern hook<bool()> writes_blocked;
// A table file was not written because writes are blocked: kind is
// "table", name the table's.
extern hook<void(const char* kind, const str& name)> standby_write_refused;
// With replication on: a fresh object id for a saved row; a row saved
// (after its file is written) and a row about to be deleted.
extern hook<str()> new_object_id;
extern hook<void(const str& table_name, int row, const std::map<str, str>& cells, const str& id)> row_saved;
extern hook<void(const str& table_name, int row, const str& id)> row_deleted;
// Every application table was cleared (a configuration restore, a test):
// what the call logic keeps about their rows goes too.
extern hook<void()> tables_cleared;

// --- system ---
// A setting was written (name and value as the registry gives it), changed
// or not: the server half's copy takes it.
extern hook<void(const str& name, const str& value)> setting_written;
// A setting's value changed: what the layers above the registry do about
// it (the routing list, the syslog server, the DNS servers, the tunnel, the
// ACME certificates). Control half, ctrl_run_mutex held.
extern hook<void(int index, const str& old_value, const str& value)> setting_changed;
// A text message for every browser client's WebSocket connection (the
// phones seen on the network changed).
extern hook<void(const str& message)> browser_notice;
// A phone's plug-and-play subscription is to be answered with its
// provisioning URL: the template with {ip}, {mac}, {http} and {https} of
// the system as the phone (address bytes phone_ip) reaches it, sent
// through the server half.
extern hook<void(const str& mac_hex, const str& url_template, const str& phone_ip, bool contact)>
    phone_subscription_answer;
// A configuration restore is loaded: the whole program restarts its state
// (call state dropped, server half reset, settings and database loaded
// again, listeners re-opened).
extern hook<void()> system_restart;

// --- net ---
// Something for the control main loop arrived from another thread: it ends
// its wait.
extern hook<void()> wake_main_loop;
// The periodic retry of the listening ports asks the main loop to open its
// DHCP monitor socket again when it is wanted and closed; true when it is
// open now.
extern hook<bool()> retry_dhcp_monitor;
// A control-side client wants the name looked up (type "a" or "aaaa"); the
// answer comes back under request_id.
extern hook<void(const str& name, const str& request_id, const str& type)> dns_lookup;
// A SIP packet arrived on the connection named (or the connection closed,
// with an empty packet).
extern hook<void(const str& connection, const str& packet, const ip_address& source, const ip_address& local,
                 const str& transport)>
    received_sip;
// An event e-mail of the domain (0: the system) for the event setting.
extern hook<void(int domain, int event, const str& subject, const str& body, const str& attachment)> send_event_mail;
// The names of a domain and of an account row ("" for none).
extern hook<str(int domain_row)> domain_name;
extern hook<str(int account_row)> account_name;
// Bytes that a connection carried by a tunnel sends go back into it.
extern hook<void(int64_t tunnel_id, const ip_address& remote, const str& bytes)> tunnel_send;
// Bytes came in on a connection of the connection map.
extern hook<void(tcp_connection& connection, const str& bytes, time_ns now)> connection_input;
// A connection of the connection map (net/connection/tcp_connection.h)
// left the map; a connection object is destroyed, with the account and
// domain it was logged in as (0 and 0 when none).
extern hook<void(int64_t id)> connection_removed;
extern hook<void(int64_t id, int account, int domain)> connection_destroyed;
// A CSTA connection with an application session ended.
extern hook<void(const str& session_id)> csta_session_ended;
// A browser phone's WebSocket connection ended with a registration of that
// Call-ID made through it, for the account.
extern hook<void(const str& call_id, int account)> browser_registration_ended;
// A whole WebSocket text or binary message came from a browser client.
extern hook<void(tcp_connection& connection, const str& message)> websocket_message;
// A data connection of the FTP server was accepted (in the map, its idle
// time-out set): a transfer that waits for it goes on.
extern hook<void(tcp_connection& data)> ftp_data_accepted;

// --- sip ---
// A SIP request or response (the assembled text) for the browser phone on
// a WebSocket connection; local_address is the announced address as text.
extern hook<void(tcp_connection& connection, const str& text, const str& local_address, const str& rtp_port)>
    browser_sip_request;
extern hook<void(tcp_connection& connection, const str& text, const str& local_address, const str& rtp_port)>
    browser_sip_response;

// --- server ---
// A SIP answer (the server half's tagged pieces) to a request made through
// the REST API on the connection of that id.
extern hook<void(int call_port, int64_t connection_id, const str& pieces, const str& rtp_port)> rest_sip_answer;
// A SIP packet (tagged pieces) to send as a datagram through the tunnel,
// from local to destination.
extern hook<void(int domain, int call_port, int64_t tunnel_id, const str& pieces, const str& rtp_port,
                 const ip_address& local, const ip_address& destination)>
    tunnel_sip_datagram;
// The server half's DTLS event of a browser phone's media.
extern hook<void(const str& value)> webrtc_dtls;
// The answer to a name lookup that the mail sender (for the server it
// names) or a property management system's link (for its domain) asked
// for.
extern hook<void(const str& server, const str& type, const str& name, const str& value)> mail_dns_answer;
extern hook<void(const str& domain, const str& type, const str& name, const str& answer)> pms_dns_answer;
// A SIP MESSAGE between two accounts, to be sent on (the number of the
// receiver's registrations it goes to comes back, 0 for none or when it
// was dropped), and the answer to one that was sent, by its Call-ID.
extern hook<int(int sender, int recipient, const str& body, const str& content_type, const str& subject)>
    instant_message;
extern hook<void(const str& call_id)> instant_message_answered;
// The prompts of a ticket that have no audio file yet, for the speech
// script to make; false when nothing will call back for the ticket.
extern hook<bool(const std::vector<str>& missing, int ticket)> load_speech;

// --- pbx ---
// The CSTA monitors of the account learn that one of its settings changed
// (do-not-disturb "dnd", forwarding "cfa", "cfb", "cfn", "cfn_timeout",
// registrations "REGISTER" with "true" for a new one); a prompt played for
// a CSTA session of the call stopped; a DTMF key was detected on a call of
// an IVR node's account.
extern hook<void(int domain, int account, const str& name, const str& value)> csta_account_setting;
extern hook<void(int call)> csta_play_stopped;
extern hook<void(int account, int call, const str& key)> csta_dtmf_detected;
// The dialogs of an extension's or of an IVR node's account changed (the
// list as stored), for its CSTA monitors; and for the script's dialog
// event of the domain.
extern hook<void(int account, const dialog_list& list)> csta_extension_dialogs;
extern hook<void(int account, const dialog_list& list)> csta_ivrnode_dialogs;
extern hook<void(int domain, int account, const dialog_list& list)> script_dialog_state;
// Events for the script host: a call event of the call's leg for the
// account; a call record written (its row); an account's emergency caller
// ID changed; a bill event (the domain's credit, "refill").
extern hook<void(const str& event, int call, int leg, int account)> script_call_event;
extern hook<void(int domain, int cdr_row)> script_cdr;
extern hook<void(int domain, int account, const str& caller_id, bool emergency)> script_emergency_caller_id;
extern hook<void(int id, int domain, const str& action, const str& json)> script_bill_event;

// --- web ---
// What the composition root keeps, for the REST API: the failover
// monitor's settings and phase as one JSON object, and new settings from a
// request (saved); the memory report as JSON.
extern hook<str()> failover_settings_json;
extern hook<void(const str& request)> set_failover_settings;
extern hook<str()> memory_report;

}  // namespace hooks
