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
constinit hook<void(const str&, int, const str&)> browser_registration_ended;
constinit hook<void(tcp_connection&, const str&)> websocket_message;
constinit hook<void(tcp_connection&)> ftp_data_accepted;

constinit hook<void(int, char)> port_dtmf;
constinit hook<void(int, const str&)> port_playback_end;
constinit hook<void(int, const str&, const str&)> port_hangup;
constinit hook<void(int)> port_erased;
constinit hook<void(int, const str&)> port_codec;
constinit hook<void(const str&, const str&, const char*)> port_webrtc_dtls;
constinit hook<void(int, const str&, const str&, const str&, const str&)> fax_progress;
constinit hook<void(const str&)> post_server_event;
constinit hook<void(call_port&)> port_sip_reset;
constinit hook<void(const str&, const str&)> port_dialog_opened;
constinit hook<void(const str&, const str&)> port_dialog_closed;
constinit hook<void(const str&, int)> port_transactions_ended;
constinit hook<void(int, const str&)> port_send_hangup;
constinit hook<void(call_port&, const str&, const str&)> port_send_info;
constinit hook<void(call_port&, const str&, bool)> port_send_caller_id;
constinit hook<void(int)> port_send_reoffer;
constinit hook<bool(call_port&, const sdp_record&)> port_send_offer;
constinit hook<str()> user_agent_text;
constinit hook<bool(const str&)> trunk_wants_ice;

constinit hook<void(tcp_connection&, const str&, const str&, const str&)> browser_sip_request;
constinit hook<void(tcp_connection&, const str&, const str&, const str&)> browser_sip_response;
constinit hook<void(int, const str&, const ip_address&, const ip_address&)> call_port_sip_packet;
constinit hook<void(const incoming_call_fields&)> incoming_call_check;
constinit hook<void(const incoming_call_fields&)> incoming_call;
constinit hook<void(const leg_response_fields&)> leg_response_received;
constinit hook<void(int, const str&)> leg_hold;
constinit hook<void(int, const str&, const str&, const str&, uint32_t)> leg_refer;
constinit hook<void(int, const str&)> leg_client_matter_code;
constinit hook<void(int, const str&)> leg_record_request;
constinit hook<void(const srv_registration&, const sip_message&)> register_unauthenticated;
constinit hook<void(const srv_registration&, const sip_message&, const register_report&)> register_request;
constinit hook<void(const str&, uint32_t, const str&, const str&, const ip_address&, const str&)> registration_update;
constinit hook<void(const str&)> registration_removed;
constinit hook<void(int, const str&, const str&, const str&, const str&)> admin_email;
constinit hook<void(const str&, const str&, const str&, const str&, const str&, const str&)> message_received;
constinit hook<void(const str&)> message_answered;
constinit hook<void(int, int, const str&, const str&, const str&, int, bool, const str&, const str&, const str&,
                    const ip_address&, const str&)>
    send_sip_on_connection;
constinit hook<void(int, int, const ip_address&, const str&, const str&, const str&, int, bool, const str&, const str&)>
    send_sip_to_address;
constinit hook<void(int, int, const str&, const ip_address&, const str&, const str&, int, bool)> send_sip_packet;
constinit hook<void(const str&, int)> keep_connection;
constinit hook<void(const str&, const str&, const str&, const str&, const std::set<str>&)> trunk_status;
constinit hook<void(const ip_address&, int, int, const str&)> trusted_address;
constinit hook<void(const str&, const str&, const str&, const str&, const str&)> phone_profile;
constinit hook<str(int, const str&, const str&, const str&, const str&)> globalize_number;

constinit hook<void(int, int64_t, const str&, const str&)> rest_sip_answer;
constinit hook<void(int, int, int64_t, const str&, const str&, const ip_address&, const ip_address&)>
    tunnel_sip_datagram;
constinit hook<void(const str&)> webrtc_dtls;
constinit hook<void(const str&, const str&, const str&, const str&)> mail_dns_answer;
constinit hook<void(const str&, const str&, const str&, const str&)> pms_dns_answer;
constinit hook<int(int, int, const str&, const str&, const str&)> instant_message;
constinit hook<void(const str&)> instant_message_answered;
constinit hook<bool(const std::vector<str>&, int)> load_speech;
constinit hook<void(const refer_event&)> handle_refer;
constinit hook<void(const dtmf_event&)> handle_dtmf;
constinit hook<void(const hold_event&)> handle_hold;
constinit hook<void(const codec_event&)> handle_set_codec;
constinit hook<void(const str&, const str&)> handle_record_request;
constinit hook<void(int, const str&)> set_call_cmc;
constinit hook<void(const hangup_event&)> handle_hangup;
constinit hook<void(const eof_event&)> handle_eof;
constinit hook<void(const incoming_call_event&)> authenticate_incoming_call;
constinit hook<void(incoming_call_event&)> handle_incoming_call;
constinit hook<void(const leg_response&)> handle_leg_response;
constinit hook<void(const register_check_record&)> decide_register_policy;
constinit hook<void(const register_request_record&)> registration_request;
constinit hook<int(const str&, uint32_t, const str&, const str&)> registration_request_update;
constinit hook<void(const str&)> delete_registration_by_callid;
constinit hook<void(int, const str&, const str&, const str&)> update_fax_status;
constinit hook<void(int, const str&, const str&)> on_file_written;
constinit hook<void(int, const str&, const str&)> on_file_cut_short;
constinit hook<void(int, int, const str&, bool)> hangup_call;
constinit hook<void(int, const str&)> set_leg_state;
constinit hook<str(int, str_key)> account_setting;
constinit hook<int(int)> max_call_duration;
constinit hook<bool(int)> trunk_pcap_on;
constinit hook<local_time(int64_t, const str&)> zone_local_time;
constinit hook<int(const str&)> domain_by_name;
constinit hook<int(int, const str&)> account_by_name;
constinit hook<str(int)> call_language;
constinit hook<str(int)> call_tone_language;
constinit hook<bool(int)> account_is_extension;
constinit hook<void()> event_handling_started;
constinit hook<void()> event_handling_ended;

constinit hook<void(int, int, const str&, const str&)> csta_account_setting;
constinit hook<void(int)> csta_play_stopped;
constinit hook<void(int, int, const str&)> csta_dtmf_detected;
constinit hook<void(int, const dialog_list&)> csta_extension_dialogs;
constinit hook<void(int, const dialog_list&)> csta_ivrnode_dialogs;
constinit hook<void(int, int, const dialog_list&)> script_dialog_state;
constinit hook<bool(int)> csta_watches_dialogs;
constinit hook<bool()> script_wants_dialog_state;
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
