#include "app/event_hooks.h"

#include "app/failover_monitor.h"
#include "app/keep_alive.h"
#include "app/main_loop.h"
#include "app/memory_report.h"
#include "app/setting_effects.h"
#include "core/hooks.h"
#include "net/syslog_client.h"
#include "pbx/account_names.h"
#include "pbx/call_callbacks.h"
#include "pbx/event_email.h"
#include "pbx/registration_seams.h"
#include "script/call_script_events.h"
#include "script/dialog_script_event.h"
#include "script/emergency_locations.h"
#include "script/speech_loader.h"
#include "server/dns_lookup.h"
#include "server/loopback_pair.h"
#include "server/received_sip.h"
#include "server/srv_bridge.h"
#include "server/srv_requests.h"
#include "net/connection/browser_clients.h"
#include "services/csta/csta.h"
#include "services/csta/csta_dialog_notify.h"
#include "services/csta/csta_play.h"
#include "services/instant_messages.h"
#include "services/mail/mail_queue.h"
#include "services/outside/object_id.h"
#include "services/outside/pms_links.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"
#include "web/connection/connection_events.h"
#include "web/connection/connection_input.h"
#include "web/ftp/ftp_server.h"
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

    hooks::setting_written.install(post_setting);
    hooks::setting_changed.install(apply_setting_change);
    hooks::browser_notice.install(websocket_send_to_all);
    hooks::phone_subscription_answer.install(answer_phone_subscription);
    hooks::system_restart.install(system_restart);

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
    hooks::ftp_data_accepted.install(ftp_data_accepted);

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

    hooks::failover_settings_json.install(get_failover_settings_json);
    hooks::set_failover_settings.install(set_failover_settings);
    hooks::memory_report.install(get_meminfo);
}
