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

constinit hook<void()> system_restart;
constinit hook<void(const std::vector<str>&)> acme_create;
constinit hook<void(const std::vector<str>&)> acme_delete;
constinit hook<void(const str&, const str&, const str&, const str&, str&, str&, str&)> vendor_model_dhcp;
constinit hook<void(const str&, const str&, str&, str&, str&)> vendor_model_http;
constinit hook<bool(const str&, const str&, const str&, const str&, str&, str&, str&, str&, bool&, bool&)>
    vendor_model_sip;
constinit hook<bool(const str&, const str&, str&, str&, str&, str&, str&, str&, bool&)> vendor_model_tftp;
constinit hook<int64_t()> script_heap_bytes;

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
constinit hook<str(const str&, bool)> script_check_sync;
constinit hook<str(const str&, const str&)> script_old_model_name;
constinit hook<str(int, const std::vector<phone_button>&, const str&, const str&)> script_upgrade_buttons;
constinit hook<void(int)> acme_refresh_domain;
constinit hook<bool(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&)>
    script_caller_id_lookup;
constinit hook<bool(int, const std::vector<str>&, str&, str&)> script_trunk_number;
constinit hook<bool(int, int, int, bool, const str&, const str&, const str&, const str&, std::map<str, str>&)>
    script_trunk_headers;
constinit hook<void(int, const str&, const str&, const str&)> sms_text;
constinit hook<void(int, const str&, const str&, const str&, const str&)> sms_wav;
constinit hook<str(const str&, int)> qr_code;
constinit hook<void(int, int)> revoke_account_location;
constinit hook<void(int, const str&, int, const str&)> script_acd_stat_email;
constinit hook<bool(const invoice_data&)> script_bill_month;
constinit hook<void(int, const str&, bool, const str&, const str&)> script_transcribe;
constinit hook<void(int, const str&, int)> script_location_change;
constinit hook<bool(int64_t, int, const str&)> rest_sip_register_waiver;
constinit hook<void(int, const str&, bool)> rps_sync;
constinit hook<int(int, int, const str&, const str&, const str&)> post_chat_message;

constinit hook<void(const str&)> script_reload;
constinit hook<void(const str&, const str&, str&, str&, str&)> script_vendor_model;
constinit hook<str(const str&, const str&, const str&)> script_timezone_data;

constinit hook<str()> failover_settings_json;
constinit hook<void(const str&)> set_failover_settings;
constinit hook<str()> memory_report;
constinit hook<void(int, int, const str&, const str&)> script_account_event;
constinit hook<str(const str&, const str&, int)> script_model_buttons;
constinit hook<str()> script_vendors_and_models;
constinit hook<void(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&)>
    sms_message;
constinit hook<void()> script_eani_sync;
constinit hook<bool(int64_t, int, int, const str&)> script_acd_info;
constinit hook<void(int64_t, int, const str&, const str&)> script_bill_account;
constinit hook<void(int, int)> script_call_not_available;
constinit hook<void(const std::vector<str>&)> acme_renew;
constinit hook<void(const char*, int, int, const str&)> script_oauth_code;
constinit hook<app_script_answer(int, int, int, const str&, const str&, const str&, const str&, const str&)>
    script_app_request;
constinit hook<void(const str&, const str&, const str&, int, int)> rps_call;
constinit hook<str(const str&)> acme_challenge_answer;
constinit hook<void(int, const str&, const str&, const str&)> script_receive_sms;
constinit hook<void(int64_t, const str&)> script_guest_login;
constinit hook<bool(const str&)> run_script_text;
constinit hook<void()> script_performance_email;

}  // namespace hooks
