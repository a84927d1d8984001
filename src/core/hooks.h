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
#include <set>
#include <vector>

#include "core/str.h"

struct app_script_answer;
struct call_port;
struct codec_event;
struct dialog_list;
struct dtmf_event;
struct eof_event;
struct hangup_event;
struct hold_event;
struct incoming_call_event;
struct incoming_call_fields;
struct invoice_data;
class ip_address;
struct leg_response;
struct leg_response_fields;
struct local_time;
struct phone_button;
struct refer_event;
struct register_check_record;
struct register_report;
struct register_request_record;
class sdp_record;
class sip_message;
struct srv_registration;
class str_key;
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
// The certificate script is asked for a certificate of the names, or to
// drop the one it keeps for them.
extern hook<void(const std::vector<str>& names)> acme_create;
extern hook<void(const std::vector<str>& names)> acme_delete;
// The model script names the vendor, model and version of a phone seen in
// a DHCP request, an HTTP request, a SIP request and a TFTP request (the
// last two true when it gave a result).
extern hook<void(const str& mac_hex, const str& vci, const str& hostname, const str& address, str& vendor, str& model,
                 str& version)>
    vendor_model_dhcp;
extern hook<void(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version)> vendor_model_http;
extern hook<bool(const str& announced_vendor, const str& announced_model, const str& announced_version,
                 const str& mac_hex, str& vendor, str& model, str& version, str& url, bool& notify, bool& contact)>
    vendor_model_sip;
extern hook<bool(const str& file_name, const str& second, str& vendor, str& model, str& version, str& mac,
                 str& response, str& encoding, bool& show)>
    vendor_model_tftp;
// The script engine's heap in bytes, for the statistics.
extern hook<int64_t()> script_heap_bytes;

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
// Call-ID made through it (its Contact's line id), for the account.
extern hook<void(const str& call_id, int account, const str& line)> browser_registration_ended;
// A whole WebSocket text or binary message came from a browser client.
extern hook<void(tcp_connection& connection, const str& message)> websocket_message;
// A data connection of the FTP server was accepted (in the map, its idle
// time-out set): a transfer that waits for it goes on.
extern hook<void(tcp_connection& data)> ftp_data_accepted;

// --- media ---
// A call port's events for the control half, built and queued by the
// server half (SIP timer or RTP thread, srv_run_mutex held): a key
// received, a play list ran out, the leg ended (reason word, quality
// report), the port was released, the codec now in use, a browser call's
// DTLS datagram or clean-up ("dtlsinput", "dtlsclean"), a fax's progress
// (state name, page, pages, percent as text), and a whole event message
// already built (the file writer's).
extern hook<void(int port, char key)> port_dtmf;
extern hook<void(int port, const str& play_list)> port_playback_end;
extern hook<void(int port, const str& reason, const str& report)> port_hangup;
extern hook<void(int port)> port_erased;
extern hook<void(int port, const str& codec_name)> port_codec;
extern hook<void(const str& data, const str& call_id, const char* kind)> port_webrtc_dtls;
extern hook<void(int port, const str& state, const str& page, const str& pages, const str& percent)>
    fax_progress;
extern hook<void(const str& message)> post_server_event;
// What a call port has its SIP user agent do: reset the port's SIP state
// at its set-up (contact, quality metrics); note the dialog of a port taken
// into use and forget it when released (Call-ID and local tag); forget the
// port's transactions as it is cleared; end the port's dialog (BYE, CANCEL
// or a final response; the end-reason word); send an INFO (content type,
// body; both empty for a keep-alive), the caller's identity, a re-offer of
// the port's rebuilt description, and a T.38 offer (false, nothing sent,
// when none may go yet); and the product text of the User-Agent header,
// which the RTCP SDES item and the fax pages carry too.
extern hook<void(call_port& port)> port_sip_reset;
extern hook<void(const str& call_id, const str& local_tag)> port_dialog_opened;
extern hook<void(const str& call_id, const str& local_tag)> port_dialog_closed;
extern hook<void(const str& call_id, int port)> port_transactions_ended;
extern hook<void(int port, const str& reason)> port_send_hangup;
extern hook<void(call_port& port, const str& content_type, const str& body)> port_send_info;
extern hook<void(call_port& port, const str& identity, bool signal)> port_send_caller_id;
extern hook<void(int port)> port_send_reoffer;
extern hook<bool(call_port& port, const sdp_record& offer)> port_send_offer;
extern hook<str()> user_agent_text;
// Whether the trunk a port is bound to (by its name) has ICE on.
extern hook<bool(const str& trunk_name)> trunk_wants_ice;

// --- sip ---
// A SIP request or response (the assembled text) for the browser phone on
// a WebSocket connection; local_address is the announced address as text.
extern hook<void(tcp_connection& connection, const str& text, const str& local_address, const str& rtp_port)>
    browser_sip_request;
extern hook<void(tcp_connection& connection, const str& text, const str& local_address, const str& rtp_port)>
    browser_sip_response;
// A SIP packet of a call port (its index) went through the SIP log, from
// source to destination (secrets already hidden), for that port's packet
// capture.
extern hook<void(int call_port, const str& packet, const ip_address& source, const ip_address& destination)>
    call_port_sip_packet;
// A call port's dialog, for the control half (SIP timer thread,
// srv_run_mutex held): the request of an incoming call to check, and the
// call to place once it passed; a response to the port's INVITE; the
// peer's hold or resume (the direction it asks for); a REFER received; a
// client matter code dialled; a recording request.
extern hook<void(const incoming_call_fields& call)> incoming_call_check;
extern hook<void(const incoming_call_fields& call)> incoming_call;
extern hook<void(const leg_response_fields& response)> leg_response_received;
extern hook<void(int port, const str& direction)> leg_hold;
extern hook<void(int port, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq)>
    leg_refer;
extern hook<void(int port, const str& code)> leg_client_matter_code;
extern hook<void(int port, const str& value)> leg_record_request;
// A REGISTER or SUBSCRIBE dialog, for the control half (SIP timer thread,
// srv_run_mutex held): the record needs its policy; a request to decide;
// a plain refresh; the record was dropped.
extern hook<void(const srv_registration& registration, const sip_message& request)> register_unauthenticated;
extern hook<void(const srv_registration& registration, const sip_message& request, const register_report& report)>
    register_request;
extern hook<void(const str& call_id, uint32_t cseq, const str& expires, const str& body, const ip_address& source,
                 const str& transport_name)>
    registration_update;
extern hook<void(const str& call_id)> registration_removed;
// An administrator notice of the domain (0: the system), when the setting
// named by type enables it.
extern hook<void(int domain, const str& type, const str& subject, const str& body, const str& attachment)> admin_email;
// A MESSAGE arrived outside a dialog; a MESSAGE the control half had sent
// was answered (by its Call-ID).
extern hook<void(const str& from, const str& to, const str& content_type, const str& body, const str& subject,
                 const str& registration_call_id)>
    message_received;
extern hook<void(const str& call_id)> message_answered;
// A printed SIP packet (pieces) for the control half to send: on the
// connection named (next_hop and next_host: where a request goes over a
// new connection when that one has closed, an empty address when none),
// to an address over the transport named, or by connection or address; and
// the stream connection of a ringing or answered call to keep open.
extern hook<void(int domain, int call_port, const str& connection, const str& pieces, const str& cseq_method,
                 int media_port, bool trust, const str& call_id, const str& number, const str& name,
                 const ip_address& next_hop, const str& next_host)>
    send_sip_on_connection;
extern hook<void(int domain, int call_port, const ip_address& destination, const str& transport, const str& pieces,
                 const str& cseq_method, int media_port, bool trust, const str& target_host, const str& trunk_name)>
    send_sip_to_address;
extern hook<void(int domain, int call_port, const str& connection, const ip_address& destination, const str& pieces,
                 const str& cseq_method, int media_port, bool trust)>
    send_sip_packet;
extern hook<void(const str& connection, int seconds)> keep_connection;
// A trunk's registration status (its row number as key, the status line,
// the minor text, the metrics and its current addresses); an address to
// trust for the access list of the transport (1 UDP, 2 TCP, 3 HTTP) for
// seconds (0: for good).
extern hook<void(const str& trunk_key, const str& status, const str& minor, const str& metrics,
                 const std::set<str>& addresses)>
    trunk_status;
extern hook<void(const ip_address& address, int transport, int seconds, const str& comment)> trusted_address;
// A phone announced its MAC (12 upper-case hex digits), address text,
// vendor, model and version.
extern hook<void(const str& mac, const str& source_ip, const str& vendor, const str& model, const str& version)>
    phone_profile;
// A number as a trunk's carrier writes it, in global "+" form by the
// trunk's number style and codes (the call logic's numbering rules; domain
// 0: no domain's codes).
extern hook<str(int domain, const str& number, const str& style, const str& cc, const str& ac)> globalize_number;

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
// The control half's handlers of the server half's call events hand the
// decoded records to the call logic (job thread, ctrl_run_mutex held): a
// REFER, a key, hold or resume, the codec in use, a recording request and a
// client matter code of a leg; a leg's end and a playback's end; a new
// incoming call to check, and one to place (the record is taken over); an
// answer to an outgoing leg; a REGISTER to check and one to decide, a
// refreshed registration (the seconds granted come back) and a removed
// one; a fax's status; a written file of the domain (its text and name).
extern hook<void(const refer_event& event)> handle_refer;
extern hook<void(const dtmf_event& event)> handle_dtmf;
extern hook<void(const hold_event& event)> handle_hold;
extern hook<void(const codec_event& event)> handle_set_codec;
extern hook<void(const str& port, const str& value)> handle_record_request;
extern hook<void(int call, const str& code)> set_call_cmc;
extern hook<void(const hangup_event& event)> handle_hangup;
extern hook<void(const eof_event& event)> handle_eof;
extern hook<void(const incoming_call_event& call)> authenticate_incoming_call;
extern hook<void(incoming_call_event& call)> handle_incoming_call;
extern hook<void(const leg_response& response)> handle_leg_response;
extern hook<void(const register_check_record& check)> decide_register_policy;
extern hook<void(const register_request_record& request)> registration_request;
extern hook<int(const str& call_id, uint32_t cseq, const str& expires, const str& body)> registration_request_update;
extern hook<void(const str& call_id)> delete_registration_by_callid;
extern hook<void(int call, const str& status, const str& page, const str& pages)> update_fax_status;
extern hook<void(int domain, const str& text, const str& name)> on_file_written;
// The same for a file the media file thread could not write whole.
extern hook<void(int domain, const str& text, const str& name)> on_file_cut_short;
// What those handlers have the call logic do: hang a call up (SIP code and
// reason; at_once finishes it now instead of when its last leg is gone)
// and set a leg's state.
extern hook<void(int call, int code, const str& reason, bool at_once)> hangup_call;
extern hook<void(int leg, const str& state)> set_leg_state;
// What they ask the call logic: an account's setting, a domain's longest
// call (seconds), whether a trunk captures its calls, the local time in a
// zone, a domain and an account by name (0 for none), a call's prompt and
// tone languages, whether an account is an extension.
extern hook<str(int account, str_key column)> account_setting;
extern hook<int(int domain)> max_call_duration;
extern hook<bool(int trunk)> trunk_pcap_on;
extern hook<local_time(int64_t seconds, const str& zone)> zone_local_time;
extern hook<int(const str& name)> domain_by_name;
extern hook<int(int domain, const str& name)> account_by_name;
extern hook<str(int call)> call_language;
extern hook<str(int call)> call_tone_language;
extern hook<bool(int account)> account_is_extension;
// One event of the server half is handled from start to end: the dialog
// states of the accounts it changed are worked out once, at the end
// (nested pairs count as one).
extern hook<void()> event_handling_started;
extern hook<void()> event_handling_ended;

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
// Whether the hooks above would reach anyone: a CSTA monitor of the
// account (or a call id CSTA still keeps, which a terminated dialog
// releases), a script's dialog handler. An account nothing watches is not
// recalculated.
extern hook<bool(int account)> csta_watches_dialogs;
extern hook<bool()> script_wants_dialog_state;
// Events for the script host: a call event of the call's leg for the
// account; a call record written (its row); an account's emergency caller
// ID changed; a bill event (the domain's credit, "refill").
extern hook<void(const str& event, int call, int leg, int account)> script_call_event;
extern hook<void(int domain, int cdr_row)> script_cdr;
extern hook<void(int domain, int account, const str& caller_id, bool emergency)> script_emergency_caller_id;
extern hook<void(int id, int domain, const str& action, const str& json)> script_bill_event;
// The check-sync event's text for a phone of that user agent, from the
// model script.
extern hook<str(const str& user_agent, bool reboot)> script_check_sync;
// The button script's answers for a phone's former buttons: the model's
// former name, and the buttons made from the former keys.
extern hook<str(const str& vendor, const str& model)> script_old_model_name;
extern hook<str(int domain, const std::vector<phone_button>& former_keys, const str& vendor, const str& model)>
    script_upgrade_buttons;
// The certificate script is asked again for the names of the domain.
extern hook<void(int domain)> acme_refresh_domain;
// The scripts of an incoming trunk call: the caller-ID look-up (true when
// a script takes it), the trunk's number rule (true when it set did and
// ani) and the trunk's header script (true when it ran).
extern hook<bool(int domain, const str& event, const str& provider, const str& request_uri, const str& from_display,
                 const str& ani, const str& to_display, const str& did)>
    script_caller_id_lookup;
extern hook<bool(int trunk, const std::vector<str>& user_parts, str& did, str& ani)> script_trunk_number;
extern hook<bool(int trunk, int account, int call, bool hide, const str& request_uri, const str& ani,
                 const str& caller_name, const str& number, std::map<str, str>& headers)>
    script_trunk_headers;
// A text message to send through the SMS script, plain and with a
// recording's link.
extern hook<void(int domain, const str& from, const str& to, const str& text)> sms_text;
extern hook<void(int domain, const str& from, const str& to, const str& text, const str& link)> sms_wav;
// The QR code picture of the text, from the script host.
extern hook<str(const str& text, int size)> qr_code;
// The emergency location of a deleted account is revoked.
extern hook<void(int domain, int account)> revoke_account_location;
// The script's statistics mail of a queue, to the addresses.
extern hook<void(int acd, const str& addresses, int days, const str& period)> script_acd_stat_email;
// The month's invoice for the billing script; true when it billed it.
extern hook<bool(const invoice_data& data)> script_bill_month;
// A voicemail message's audio for the transcription script.
extern hook<void(int message, const str& pcm, bool cut, const str& language, const str& country_code)>
    script_transcribe;
// A location of the domain was added or deleted, or an account was
// assigned its location (id the account), for the location script.
extern hook<void(int domain, const str& operation, int id)> script_location_change;
// Whether a REGISTER of the account with that Call-ID was sent through a
// REST request waiting on the connection (such a request needs no
// challenge).
extern hook<bool(int64_t connection_id, int account, const str& call_id)> rest_sip_register_waiver;
// Phones' MAC addresses of the domain were added or removed: the
// redirection service hears of them.
extern hook<void(int domain, const str& macs, bool add)> rps_sync;
// A chat message of the account to the destination; the chat row of the
// sender's copy comes back (0 when it was not kept).
extern hook<int(int domain, int account, const str& destination, const str& content_type, const str& body)>
    post_chat_message;

// --- services ---
// The provisioning scripts: a script file of that name changed and is
// loaded again; the model of a phone by its MAC address and user agent;
// the time zone data of a provisioning template.
extern hook<void(const str& name)> script_reload;
extern hook<void(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version)>
    script_vendor_model;
extern hook<str(const str& zone_list, const str& requester, const str& zone)> script_timezone_data;

// --- web ---
// What the composition root keeps, for the REST API: the failover
// monitor's settings and phase as one JSON object, and new settings from a
// request (saved); the memory report as JSON.
extern hook<str()> failover_settings_json;
extern hook<void(const str& request)> set_failover_settings;
extern hook<str()> memory_report;
// Events and questions of the web interfaces for the script host: an
// account's setting changed; the button template of a model and the list
// of vendors and models; a text message to send with its content; the
// emergency caller IDs to pass again; the script's ACD information and
// billing for a REST request (true when the script answers it later on
// the connection of that id); a call that found no one available; the
// certificates of the names to renew; an outside service's OAuth code; a
// device application request; a redirection service operation; the answer
// to an ACME challenge; a received SMS; a guest login; a script text to
// run (false when it failed); the performance mail.
extern hook<void(int account, int domain, const str& name, const str& value)> script_account_event;
extern hook<str(const str& vendor, const str& model, int version)> script_model_buttons;
extern hook<str()> script_vendors_and_models;
extern hook<void(int domain, const str& from, const str& to, const str& text, const str& content_type, const str& data,
                 const str& url, const str& filename)>
    sms_message;
extern hook<void()> script_eani_sync;
extern hook<bool(int64_t connection_id, int account, int domain, const str& query)> script_acd_info;
extern hook<void(int64_t connection_id, int domain, const str& action, const str& json)> script_bill_account;
extern hook<void(int call_row, int account)> script_call_not_available;
extern hook<void(const std::vector<str>& names)> acme_renew;
extern hook<void(const char* event, int account, int domain, const str& code)> script_oauth_code;
extern hook<app_script_answer(int domain, int account, int mac_row, const str& method, const str& base,
                              const str& target, const str& body, const str& content_type)>
    script_app_request;
extern hook<void(const str& action, const str& mac, const str& domain_name, int http_port, int https_port)> rps_call;
extern hook<str(const str& token)> acme_challenge_answer;
extern hook<void(int domain, const str& method_token, const str& path, const str& body)> script_receive_sms;
extern hook<void(int64_t connection_id, const str& data)> script_guest_login;
extern hook<bool(const str& text)> run_script_text;
extern hook<void()> script_performance_email;

}  // namespace hooks
