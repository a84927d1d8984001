#include "server/srv_requests.h"

#include <map>
#include <vector>

#include "core/tlv_message.h"
#include "core/braced_variables.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "media/call_port_map.h"
#include "media/port_media.h"
#include "net/connection/connection_accept.h"
#include "net/interfaces.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_trunks.h"
#include "sip/pending_packet.h"
#include "sip/profile_subscriptions.h"
#include "sip/user_agent.h"
#include "system/threads.h"

int64_t end_subscription_requests = 0;
str end_subscription_last_url;

void reset_srv()
{
    nastel_post(tlv_encode(cmd_reset, str()));
}

void soap_reset(const str&)
{
    srv_run_mutex.must_own("soap_reset", 0);
    clear_srv_registrations();
    srv_run_mutex.must_own("soap_reset", 1);
    // Listed first: hanging up and erasing change the map being walked.
    std::vector<int32_t> ports;
    ports.reserve(call_port_map.size());
    for (const auto& [call_id, index] : call_port_map)
        ports.push_back(index);
    for (int32_t index : ports) {
        if (index < 0 || index > 1023)
            continue;
        send_hangup(index, str("bye"));
        erase_call_port(index);
    }
    call_port_map.clear();
    srv_run_mutex.must_own("soap_reset", 2);
    clear_srv_registrations();
    clear_conference_rooms();
    srv_run_mutex.must_own("soap_reset", 3);
    clear_pending_packets();
    srv_run_mutex.must_own("soap_reset", 4);
    clear_srvtrunks();
}

void end_subscription(const str& mac_hex, const str& url, bool contact)
{
    end_subscription_requests++;
    end_subscription_last_url = url;
    str elements = bridge_element(request_fields::mac, mac_hex);
    bridge_put(elements, request_fields::url, url);
    bridge_put_flag(elements, request_fields::contact, contact);
    nastel_post(tlv_encode(cmd_end_subscription, elements));
}

void answer_phone_subscription(const str& mac_hex, const str& url_template, const str& phone_ip, bool contact)
{
    str local = get_ip_adr(phone_ip);
    str host = ip_to_string(local, true);
    std::map<str, str> variables;
    variables[str("ip")] = host;
    variables[str("mac")] = mac_hex;
    str http = host, https = host;
    int http_port = get_http_port(false, local);
    int https_port = get_http_port(true, local);
    if (http_port != 0 && http_port != 80)
        http = format("%s:%d", format_arg_str(host), format_arg_int(http_port));
    if (https_port != 0 && https_port != 443)
        https = format("%s:%d", format_arg_str(host), format_arg_int(https_port));
    variables[str("http")] = http;
    variables[str("https")] = https;
    end_subscription(mac_hex, expand_braced_variables(url_template, variables), contact);
}

void soap_end_subscription(const str& value)
{
    str mac;
    str url;
    bool contact = false;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case request_fields::mac.tag: mac = element; break;
        case request_fields::url.tag: url = element; break;
        case request_fields::contact.tag: contact = element == "true"; break;
        default: break;
        }
    }
    send_profile_notify(mac, url, contact);
}
