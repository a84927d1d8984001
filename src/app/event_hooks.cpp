#include "app/event_hooks.h"

#include "app/failover_monitor.h"
#include "app/keep_alive.h"
#include "app/main_loop.h"
#include "app/memory_report.h"
#include "core/hooks.h"
#include "net/syslog_client.h"
#include "pbx/account_names.h"
#include "pbx/billing/monthly_invoices.h"
#include "pbx/call_callbacks.h"
#include "pbx/event_email.h"
#include "pbx/mail/mail_queue.h"
#include "pbx/outside/pms_links.h"
#include "pbx/registration_seams.h"
#include "script/account_events.h"
#include "script/acd_info_script.h"
#include "script/acd_stat_email.h"
#include "script/acme.h"
#include "script/acme_renew.h"
#include "script/app_script.h"
#include "script/billing_script.h"
#include "script/button_upgrade.h"
#include "script/call_not_available.h"
#include "script/call_script_events.h"
#include "script/caller_id_lookup.h"
#include "script/check_sync.h"
#include "script/dialog_script_event.h"
#include "script/emergency_locations.h"
#include "script/guest_login.h"
#include "script/location_script.h"
#include "script/model_hooks.h"
#include "script/model_scripts.h"
#include "script/oauth_events.h"
#include "script/performance_email.h"
#include "script/provisioning_scripts.h"
#include "script/qr_code.h"
#include "script/rps_script.h"
#include "script/script_engine.h"
#include "script/sms_script.h"
#include "script/sms_send.h"
#include "script/speech_loader.h"
#include "script/transcribe.h"
#include "script/trunk_header_script.h"
#include "script/trunk_number.h"
#include "server/dns_lookup.h"
#include "server/loopback_pair.h"
#include "server/received_sip.h"
#include "services/csta/csta.h"
#include "services/csta/csta_dialog_notify.h"
#include "services/csta/csta_play.h"
#include "services/instant_messages.h"
#include "services/outside/object_id.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"
#include "web/connection/connection_events.h"
#include "web/connection/connection_input.h"
#include "web/redirection.h"
#include "web/rest_sip.h"
#include "web/sip_gateway.h"
#include "web/tunnel/connection_tunnel.h"
#include "web/websocket/webrtc_dtls.h"
#include "web/websocket/websocket_commands.h"

// In the order of core/hooks.h.
void install_event_hooks()
{
    hooks::remote_log_enabled.install(syslog_enabled);
    hooks::remote_log_line.install(syslog_send_line);
    hooks::read_setting_nolock.install(registry_read_nolock);

    hooks::read_setting.install(ctrl_read_registry);
    hooks::writes_blocked.install(failover_blocks_writes);
    hooks::standby_write_refused.install(note_standby_write);
    hooks::new_object_id.install(new_object_id);
    hooks::row_saved.install(tenant_row_saved);
    hooks::row_deleted.install(tenant_row_deleted);
    hooks::tables_cleared.install(clear_call_callbacks);

    hooks::system_restart.install(system_restart);
    hooks::acme_create.install(acme_create);
    hooks::acme_delete.install(acme_delete);
    hooks::vendor_model_dhcp.install(get_vendor_model_dhcp);
    hooks::vendor_model_http.install(get_vendor_model_http);
    hooks::vendor_model_sip.install(get_vendor_model_sip);
    hooks::vendor_model_tftp.install(get_vendor_model_tftp);
    hooks::script_heap_bytes.install(script_heap_bytes);

    hooks::wake_main_loop.install(wake_main_loop);
    hooks::retry_dhcp_monitor.install(retry_dhcp_monitor_socket);
    hooks::dns_lookup.install(post_dns_lookup);
    hooks::received_sip.install(post_received_sip);
    hooks::send_event_mail.install(send_event_email);
    hooks::domain_name.install(get_domain_name);
    hooks::account_name.install(get_account_name);
    hooks::tunnel_send.install(tunnel_send_stream);
    hooks::connection_input.install(on_input);
    hooks::connection_removed.install(forget_removed_connection);
    hooks::connection_destroyed.install(end_connection_account);
    hooks::csta_session_ended.install(remove_csta_session);
    hooks::browser_registration_ended.install(end_browser_registration);
    hooks::websocket_message.install(process_websocket_command);

    hooks::browser_sip_request.install(webrtc_client_request);
    hooks::browser_sip_response.install(webrtc_client_response);

    hooks::rest_sip_answer.install(answer_rest_sip_request);
    hooks::tunnel_sip_datagram.install(tunnel_send_sip_udp);
    hooks::webrtc_dtls.install(handle_webrtc_dtls);
    hooks::mail_dns_answer.install(smtp_dns_answer);
    hooks::pms_dns_answer.install(pms_on_dns_answer);
    hooks::instant_message.install(send_instant_message);
    hooks::instant_message_answered.install(on_instant_message_response);
    hooks::load_speech.install(load_speech);

    hooks::csta_account_setting.install(csta_notify_account_setting);
    hooks::csta_play_stopped.install(report_csta_play_stopped);
    hooks::csta_dtmf_detected.install(csta_dtmf_detected_event);
    hooks::csta_extension_dialogs.install(csta_notify_extension);
    hooks::csta_ivrnode_dialogs.install(csta_notify_ivrnode);
    hooks::script_dialog_state.install(emit_dialog_state);
    hooks::script_call_event.install(js_call_event);
    hooks::script_cdr.install(js_emit_cdr);
    hooks::script_emergency_caller_id.install(js_eani_change);
    hooks::script_bill_event.install(js_bill_event);
    hooks::script_check_sync.install(js_check_sync);
    hooks::script_old_model_name.install(js_old_model_name);
    hooks::script_upgrade_buttons.install(js_upgrade_buttons);
    hooks::acme_refresh_domain.install(acme_refresh_domain);
    hooks::script_caller_id_lookup.install(js_lookup_caller_id);
    hooks::script_trunk_number.install(js_trunk_number);
    hooks::script_trunk_headers.install(run_trunk_header_script);
    hooks::sms_text.install(send_sms_text);
    hooks::sms_wav.install(send_sms_wav);
    hooks::qr_code.install(make_qr_code);
    hooks::revoke_account_location.install(revoke_account_location);
    hooks::script_acd_stat_email.install(js_send_acd_stat_email);
    hooks::script_bill_month.install(js_bill_month);
    hooks::script_transcribe.install(js_transcribe);
    hooks::script_location_change.install(js_location_change);
    hooks::rest_sip_register_waiver.install(rest_sip_register_waiver);
    hooks::rps_sync.install(rps_sync);
    hooks::post_chat_message.install(post_chat_message);

    hooks::script_reload.install(js_reload_script);
    hooks::script_vendor_model.install(script_get_vendor_model);
    hooks::script_timezone_data.install(script_timezone_data);

    hooks::failover_settings_json.install(get_failover_settings_json);
    hooks::set_failover_settings.install(set_failover_settings);
    hooks::memory_report.install(get_meminfo);
    hooks::script_account_event.install(js_emit_event);
    hooks::script_model_buttons.install(get_model_buttons);
    hooks::script_vendors_and_models.install(get_vendors_and_models);
    hooks::sms_message.install(send_sms_message);
    hooks::script_eani_sync.install(js_eani_sync);
    hooks::script_acd_info.install(js_get_acd_info);
    hooks::script_bill_account.install(js_bill_account);
    hooks::script_call_not_available.install(script_call_not_available_event);
    hooks::acme_renew.install(acme_renew);
    hooks::script_oauth_code.install(js_emit_oauth_code);
    hooks::script_app_request.install(script_app_request);
    hooks::rps_call.install(rps_call);
    hooks::acme_challenge_answer.install(acme_challenge_answer);
    hooks::script_receive_sms.install(script_receive_sms);
    hooks::script_guest_login.install(js_emit_guest_login);
    hooks::run_script_text.install(run_script_text);
    hooks::script_performance_email.install(js_send_performance_email);
}
