#include "core/hooks.h"

// Constant-initialised (null until installed), so a hook is ready before
// any dynamic initialiser could call it.
namespace hooks {

constinit hook<bool()> remote_log_enabled;
constinit hook<void(int, const str&, const str&, const struct tm&)> remote_log_line;
constinit hook<str(int)> read_setting_nolock;

constinit hook<str(int)> read_setting;
constinit hook<bool()> writes_blocked;
constinit hook<void(const char*, const str&)> standby_write_refused;
constinit hook<str()> new_object_id;
constinit hook<void(const str&, int, const std::map<str, str>&, const str&)> row_saved;
constinit hook<void(const str&, int, const str&)> row_deleted;
constinit hook<void()> tables_cleared;

constinit hook<void(const str&, const str&)> setting_written;
constinit hook<void(int, const str&, const str&)> setting_changed;
constinit hook<void(const str&)> browser_notice;
constinit hook<void(const str&, const str&, const str&, bool)> phone_subscription_answer;
constinit hook<void()> system_restart;

constinit hook<void()> wake_main_loop;
constinit hook<bool()> retry_dhcp_monitor;
constinit hook<void(const str&, const str&, const str&)> dns_lookup;
constinit hook<void(const str&, const str&, const ip_address&, const ip_address&, const str&)> received_sip;
constinit hook<void(int, int, const str&, const str&, const str&)> send_event_mail;
constinit hook<str(int)> domain_name;
constinit hook<str(int)> account_name;
constinit hook<void(int64_t, const ip_address&, const str&)> tunnel_send;
constinit hook<void(tcp_connection&, const str&, time_ns)> connection_input;
constinit hook<void(int64_t)> connection_removed;
constinit hook<void(int64_t, int, int)> connection_destroyed;
constinit hook<void(const str&)> csta_session_ended;
constinit hook<void(const str&, int)> browser_registration_ended;
constinit hook<void(tcp_connection&, const str&)> websocket_message;
constinit hook<void(tcp_connection&)> ftp_data_accepted;

constinit hook<void(tcp_connection&, const str&, const str&, const str&)> browser_sip_request;
constinit hook<void(tcp_connection&, const str&, const str&, const str&)> browser_sip_response;

constinit hook<void(int, int64_t, const str&, const str&)> rest_sip_answer;
constinit hook<void(int, int, int64_t, const str&, const str&, const ip_address&, const ip_address&)> tunnel_sip_datagram;
constinit hook<void(const str&)> webrtc_dtls;
constinit hook<void(const str&, const str&, const str&, const str&)> mail_dns_answer;
constinit hook<void(const str&, const str&, const str&, const str&)> pms_dns_answer;
constinit hook<int(int, int, const str&, const str&, const str&)> instant_message;
constinit hook<void(const str&)> instant_message_answered;
constinit hook<bool(const std::vector<str>&, int)> load_speech;

constinit hook<void(int, int, const str&, const str&)> csta_account_setting;
constinit hook<void(int)> csta_play_stopped;
constinit hook<void(int, int, const str&)> csta_dtmf_detected;
constinit hook<void(int, const dialog_list&)> csta_extension_dialogs;
constinit hook<void(int, const dialog_list&)> csta_ivrnode_dialogs;
constinit hook<void(int, int, const dialog_list&)> script_dialog_state;
constinit hook<void(const str&, int, int, int)> script_call_event;
constinit hook<void(int, int)> script_cdr;
constinit hook<void(int, int, const str&, bool)> script_emergency_caller_id;
constinit hook<void(int, int, const str&, const str&)> script_bill_event;

constinit hook<str()> failover_settings_json;
constinit hook<void(const str&)> set_failover_settings;
constinit hook<str()> memory_report;

}  // namespace hooks
