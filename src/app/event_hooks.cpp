#include "app/event_hooks.h"

#include <utility>

#include "app/failover_monitor.h"
#include "app/keep_alive.h"
#include "app/main_loop.h"
#include "app/memory_report.h"
#include "app/setting_effects.h"
#include "core/hooks.h"
#include "net/syslog_client.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/monthly_invoices.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_language.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/fax_jobs.h"
#include "pbx/billing/client_matter_codes.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/mail/event_email.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registrar_requests.h"
#include "pbx/number/number_styles.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/locale/timezones.h"
#include "pbx/records/written_files.h"
#include "pbx/mail/mail_queue.h"
#include "pbx/outside/pms_links.h"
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
#include "server/dialog_events.h"
#include "script/transcribe.h"
#include "script/trunk_header_script.h"
#include "script/trunk_number.h"
#include "server/dns_lookup.h"
#include "server/fax_commands.h"
#include "server/in_dialog_events.h"
#include "server/leg_incoming.h"
#include "server/loopback_pair.h"
#include "server/pcap_sip.h"
#include "server/port_events.h"
#include "server/received_sip.h"
#include "server/srv_bridge.h"
#include "server/registration_events.h"
#include "server/sip_packet_events.h"
#include "server/system_notices.h"
#include "server/trusted_commands.h"
#include "server/srv_requests.h"
#include "net/connection/browser_clients.h"
#include "services/csta/csta.h"
#include "services/csta/csta_dialog_notify.h"
#include "services/csta/csta_play.h"
#include "services/instant_messages.h"
#include "services/outside/object_id.h"
#include "sip/cseq_table.h"
#include "sip/pending_packet.h"
#include "sip/port_dialog.h"
#include "sip/port_hooks.h"
#include "sip/user_agent.h"
#include "sip/user_agent_text.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"
#include "web/connection/connection_events.h"
#include "web/connection/connection_input.h"
#include "web/redirection.h"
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
    hooks::ftp_data_accepted.install(ftp_data_accepted);

    hooks::port_dtmf.install(out_dtmf);
    hooks::port_playback_end.install(out_playback_end);
    hooks::port_hangup.install(out_hangup);
    hooks::port_erased.install(out_port_erased);
    hooks::port_codec.install(out_codec);
    hooks::port_webrtc_dtls.install(out_webrtc_dtls);
    hooks::fax_progress.install(out_fax_progress);
    hooks::post_server_event.install(out_post);
    hooks::port_sip_reset.install(reset_port_sip_state);
    hooks::port_dialog_opened.install([](const str& call_id, const str& local_tag) {
        add_cseq_entry(call_id, local_tag, true);
    });
    hooks::port_dialog_closed.install(erase_cseq_entry);
    hooks::port_transactions_ended.install(erase_port_transactions);
    hooks::port_send_hangup.install(send_hangup);
    hooks::port_send_info.install(send_port_info);
    hooks::port_send_caller_id.install(send_cid);
    hooks::port_send_reoffer.install(send_reoffer);
    hooks::port_send_offer.install(send_port_offer);
    hooks::user_agent_text.install(get_user_agent);
    hooks::trunk_wants_ice.install(trunk_wants_ice);

    hooks::browser_sip_request.install(webrtc_client_request);
    hooks::browser_sip_response.install(webrtc_client_response);
    hooks::call_port_sip_packet.install(add_pcap_sip);
    hooks::incoming_call_check.install(out_authenticate_call);
    hooks::incoming_call.install(out_incoming_call);
    hooks::leg_response_received.install(out_leg_response);
    hooks::leg_hold.install(out_hold);
    hooks::leg_refer.install(out_refer);
    hooks::leg_client_matter_code.install(out_cmc);
    hooks::leg_record_request.install(out_record_request);
    hooks::register_unauthenticated.install(out_register_unauthenticated);
    hooks::register_request.install(out_register_request);
    hooks::registration_update.install(out_registration_update);
    hooks::registration_removed.install(out_registration_removed);
    hooks::admin_email.install(out_admin_email);
    hooks::message_received.install(out_instant_message);
    hooks::message_answered.install(out_message_response);
    hooks::send_sip_on_connection.install(out_send_sip_on_connection);
    hooks::send_sip_to_address.install(out_send_sip_to_address);
    hooks::send_sip_packet.install(out_send_sip_packet);
    hooks::keep_connection.install(out_keep_connection);
    hooks::trunk_status.install(out_trunk_status);
    hooks::trusted_address.install(out_trusted_address);
    hooks::phone_profile.install(out_ua_profile);
    hooks::globalize_number.install(globalize_number);

    hooks::rest_sip_answer.install(answer_rest_sip_request);
    hooks::tunnel_sip_datagram.install(tunnel_send_sip_udp);
    hooks::webrtc_dtls.install(handle_webrtc_dtls);
    hooks::mail_dns_answer.install(smtp_dns_answer);
    hooks::pms_dns_answer.install(pms_on_dns_answer);
    hooks::instant_message.install(send_instant_message);
    hooks::instant_message_answered.install(on_instant_message_response);
    hooks::load_speech.install(load_speech);
    hooks::handle_refer.install(handle_refer);
    hooks::handle_dtmf.install(handle_dtmf);
    hooks::handle_hold.install(handle_hold);
    hooks::handle_set_codec.install(handle_set_codec);
    hooks::handle_record_request.install(handle_record_request);
    hooks::set_call_cmc.install(set_call_cmc);
    hooks::handle_hangup.install(handle_hangup);
    hooks::handle_eof.install(handle_eof);
    hooks::authenticate_incoming_call.install(authenticate_incoming_call);
    hooks::handle_incoming_call.install([](incoming_call_event& call) { handle_incoming_call(std::move(call)); });
    hooks::handle_leg_response.install(handle_leg_response);
    hooks::decide_register_policy.install(decide_register_policy);
    hooks::registration_request.install(registration_request);
    hooks::registration_request_update.install(registration_request_update);
    hooks::delete_registration_by_callid.install(delete_registration_by_callid);
    hooks::update_fax_status.install(update_fax_status);
    hooks::on_file_written.install(on_file_written);
    hooks::on_file_cut_short.install(on_file_cut_short);
    hooks::hangup_call.install(hangup_call);
    hooks::set_leg_state.install(set_leg_state);
    hooks::account_setting.install(get_account_setting);
    hooks::max_call_duration.install(get_max_call_duration);
    hooks::trunk_pcap_on.install(is_trunk_pcap_on);
    hooks::zone_local_time.install(get_localtime3);
    hooks::domain_by_name.install(find_domain);
    hooks::account_by_name.install(find_account);
    hooks::call_language.install(get_call_language);
    hooks::call_tone_language.install(get_call_tone_language);
    hooks::account_is_extension.install(is_extension);
    hooks::event_handling_started.install(open_dialog_state_batch);
    hooks::event_handling_ended.install(close_dialog_state_batch);

    hooks::csta_account_setting.install(csta_notify_account_setting);
    hooks::csta_play_stopped.install(report_csta_play_stopped);
    hooks::csta_dtmf_detected.install(csta_dtmf_detected_event);
    hooks::csta_extension_dialogs.install(csta_notify_extension);
    hooks::csta_ivrnode_dialogs.install(csta_notify_ivrnode);
    hooks::script_dialog_state.install(emit_dialog_state);
    hooks::csta_watches_dialogs.install(csta_watches_dialogs);
    hooks::script_wants_dialog_state.install(script_wants_dialog_state);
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
