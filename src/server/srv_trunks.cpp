#include "server/srv_trunks.h"

#include "core/format.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/tlv_message.h"
#include "crypto/hash.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/cseq_table.h"
#include "sip/sip_client_table.h"
#include "sip/trunk_registration.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// How command 61 carries a text of trunk_setup: its field's tag (the
// catalogue's trunk_fields), and whether it is left out when empty. In the
// order of the catalogue's field list, which is the order on the wire.
struct setup_element {
    int tag;
    str trunk_setup::*member;
    bool only_when_set;
};

constexpr setup_element setup_texts_head[] = {
    {trunk_fields::key.tag, &trunk_setup::key, false},
    {trunk_fields::name.tag, &trunk_setup::name, false},
    {trunk_fields::reg_display.tag, &trunk_setup::reg_display, false},
    {trunk_fields::type.tag, &trunk_setup::type, false},
};
constexpr setup_element setup_texts_middle[] = {
    {trunk_fields::reg_registrar.tag, &trunk_setup::reg_registrar, false},
    {trunk_fields::reg_user.tag, &trunk_setup::reg_user, false},
    {trunk_fields::reg_pass.tag, &trunk_setup::reg_pass, false},
    {trunk_fields::outbound_proxy.tag, &trunk_setup::outbound_proxy, false},
    {trunk_fields::expires.tag, &trunk_setup::expires, false},
    {trunk_fields::fraction.tag, &trunk_setup::fraction, false},
    {trunk_fields::minimum.tag, &trunk_setup::minimum, false},
    {trunk_fields::reg_keep.tag, &trunk_setup::reg_keep, false},
    {trunk_fields::request_timeout.tag, &trunk_setup::request_timeout, false},
    {trunk_fields::rfcrtp.tag, &trunk_setup::rfcrtp, false},
    {trunk_fields::analog.tag, &trunk_setup::analog, false},
    {trunk_fields::dial_extension.tag, &trunk_setup::dial_extension, false},
    {trunk_fields::prack.tag, &trunk_setup::prack, false},
    {trunk_fields::sdpreq.tag, &trunk_setup::sdpreq, false},
    {trunk_fields::ice.tag, &trunk_setup::ice, false},
    {trunk_fields::dtmf.tag, &trunk_setup::dtmf, false},
    {trunk_fields::use_uuid.tag, &trunk_setup::use_uuid, false},
    {trunk_fields::reregister_dns.tag, &trunk_setup::reregister_dns, false},
    {trunk_fields::use_history.tag, &trunk_setup::use_history, false},
    {trunk_fields::uuid.tag, &trunk_setup::uuid, false},
    {trunk_fields::interoffice.tag, &trunk_setup::interoffice, false},
    {trunk_fields::dir.tag, &trunk_setup::dir, true},
    {trunk_fields::dis.tag, &trunk_setup::dis, true},
    {trunk_fields::require.tag, &trunk_setup::require, true},
    {trunk_fields::other_headers.tag, &trunk_setup::other_headers, true},
    {trunk_fields::aadr.tag, &trunk_setup::aadr, true},
    {trunk_fields::domain_names.tag, &trunk_setup::domain_names, false},
    {trunk_fields::numbers.tag, &trunk_setup::numbers, false},
    {trunk_fields::area_code.tag, &trunk_setup::area_code, false},
    {trunk_fields::country_code.tag, &trunk_setup::country_code, false},
    {trunk_fields::glob.tag, &trunk_setup::glob, false},
    {trunk_fields::cid_update.tag, &trunk_setup::cid_update, true},
    {trunk_fields::rtp_begin.tag, &trunk_setup::rtp_begin, false},
    {trunk_fields::rtp_end.tag, &trunk_setup::rtp_end, false},
    {trunk_fields::rtcpxr.tag, &trunk_setup::rtcpxr, false},
    {trunk_fields::behind_nat.tag, &trunk_setup::behind_nat, false},
};
constexpr setup_element setup_texts_tail[] = {
    {trunk_fields::contact_hdr.tag, &trunk_setup::contact_hdr, false},
    {trunk_fields::use_sdes.tag, &trunk_setup::use_sdes, false},
    {trunk_fields::ignore_18x_sdp.tag, &trunk_setup::ignore_18x_sdp, false},
};

template <size_t n>
void append_texts(str& out, const trunk_setup& setup, const setup_element (&elements)[n])
{
    for (const setup_element& e : elements) {
        const str& value = setup.*e.member;
        if (!e.only_when_set || !value.is_empty())
            out.append(tlv_encode(e.tag, value));
    }
}

std::set<str> split_blanks(const str& text)
{
    std::set<str> out;
    for (int i = 0;; i++) {
        const str word = text.word(i, str(" "));
        if (word.is_empty())
            break;
        out.insert(word);
    }
    return out;
}

str key_of(const str& value)
{
    str rest = value;
    int tag = 0;
    str element;
    str key;
    while (tlv_decode_next(rest, tag, element))
        if (tag == tlv_name)
            key = element;
    return key;
}

void post_key_command(int tag, const str& key)
{
    nastel_post(tlv_encode(tag, tlv_encode(tlv_name, key)));
}

}  // namespace

void setup_trunk(const trunk_setup& setup)
{
    str elements = bridge_element_int(trunk_fields::domain, setup.domain_id);
    append_texts(elements, setup, setup_texts_head);
    // Only registering and probing trunks carry their account.
    const bool registers = setup.type == "register" || setup.type == "options";
    bridge_put(elements, trunk_fields::reg_account, registers ? setup.reg_account : str());
    append_texts(elements, setup, setup_texts_middle);
    bridge_put_int(elements, trunk_fields::sip_port, setup.sip_port);
    append_texts(elements, setup, setup_texts_tail);
    nastel_post(tlv_encode(cmd_setup_trunk, elements));
}

void remove_srv_trunk(const str& key)
{
    post_key_command(cmd_delete_trunk, key);
}

void reregister_trunk(const str& key)
{
    // The control half's own connections of the trunk are closed here, in
    // the thread that owns them, so that the next REGISTER opens a fresh
    // one; the server half never touches them.
    disconnect_sip_client(key);
    post_key_command(cmd_reregister_trunk, key);
}

void refresh_trunk_registrations()
{
    resource_usage_scope scope("Refresh trunk registration");
    nastel_post(tlv_encode(cmd_refresh_trunk_registration, str()));
}

void soap_setup_trunk(const str& value)
{
    srv_run_mutex.must_own("soap_setup_trunk", 0);
    srv_trunk s;
    s.expires = str("3600");
    s.fraction = str("128");
    s.minimum = str("10");
    s.rtp_begin = srv_registry_int(setting::port_begin);
    s.rtp_end = srv_registry_int(setting::port_end);
    str reg_user;
    str use_uuid;
    bool keep_given = false;
    str keep;
    str request_timeout;
    str rest = value;
    int tag = 0;
    str e;
    while (tlv_decode_next(rest, tag, e)) {
        switch (tag) {
        case trunk_fields::domain.tag: s.domain_id = e.to_int(); break;
        case trunk_fields::key.tag: s.key = e; break;
        case trunk_fields::name.tag: s.name = e; break;
        case trunk_fields::reg_display.tag: s.reg_display = e; break;
        case trunk_fields::type.tag: s.type = e; break;
        case trunk_fields::reg_account.tag: s.reg_account = e; break;
        case trunk_fields::reg_registrar.tag: s.reg_registrar = e; break;
        case trunk_fields::reg_user.tag: reg_user = e; break;
        case trunk_fields::reg_pass.tag: s.reg_pass = e; break;
        case trunk_fields::outbound_proxy.tag: s.outbound_proxy = e; break;
        case trunk_fields::expires.tag: s.expires = e; break;
        case trunk_fields::fraction.tag: s.fraction = e; break;
        case trunk_fields::minimum.tag: s.minimum = e; break;
        case trunk_fields::reg_keep.tag: keep_given = true; keep = e; break;
        case trunk_fields::request_timeout.tag: request_timeout = e; break;
        case trunk_fields::rfcrtp.tag: s.rfcrtp = e == "true"; break;
        case trunk_fields::analog.tag: s.analog = e == "true"; break;
        case trunk_fields::dial_extension.tag: s.dial_extension = e; break;
        case trunk_fields::prack.tag: s.prack = e != "false"; break;
        case trunk_fields::sdpreq.tag: s.sdpreq = e; break;
        case trunk_fields::ice.tag: s.ice = e == "true"; break;
        case trunk_fields::dtmf.tag: s.dtmf = e == "true"; break;
        case trunk_fields::use_uuid.tag: use_uuid = e; break;
        case trunk_fields::reregister_dns.tag: s.reregister_dns = e == "true"; break;
        case trunk_fields::use_history.tag: s.use_history = e == "true" ? 0 : e.is_integer() ? e.to_int() : 1000; break;
        case trunk_fields::uuid.tag: s.uuid = e; break;
        case trunk_fields::interoffice.tag: break;  // the control half's own
        case trunk_fields::dir.tag: s.dir = e; break;
        case trunk_fields::dis.tag: s.disabled = e == "true"; break;
        case trunk_fields::require.tag: s.require = e; break;
        case trunk_fields::other_headers.tag: s.other_headers = e; break;
        case trunk_fields::aadr.tag: s.aadr = e; break;
        case trunk_fields::domain_names.tag: s.domain_names = split_blanks(e); break;
        case trunk_fields::numbers.tag: s.numbers = split_blanks(e); break;
        case trunk_fields::area_code.tag: s.area_code = e; break;
        case trunk_fields::country_code.tag: s.country_code = e; break;
        case trunk_fields::glob.tag: s.glob = e; break;
        case trunk_fields::cid_update.tag: s.cid_update = e; break;
        case trunk_fields::rtp_begin.tag: s.rtp_begin = e.to_int(); break;
        case trunk_fields::rtp_end.tag: s.rtp_end = e.to_int(); break;
        case trunk_fields::rtcpxr.tag: s.rtcpxr = e == "true"; break;
        case trunk_fields::behind_nat.tag: s.behind_nat = e == "true"; break;
        case trunk_fields::sip_port.tag: s.sip_port = e.to_int(); break;
        case trunk_fields::contact_hdr.tag: s.contact_hdr = e; break;
        case trunk_fields::use_sdes.tag: s.use_sdes = e; break;
        case trunk_fields::ignore_18x_sdp.tag: s.ignore_18x_sdp = e == "early"; break;
        default: break;
        }
    }
    srv_run_mutex.must_own("soap_setup_trunk", 1);
    srv_trunk& t = srvtrunks[s.key];
    t.key = s.key;
    t.name = s.name;
    t.type = s.type;
    t.reg_display = s.reg_display;
    t.reg_account = s.reg_account;
    t.reg_registrar = s.reg_registrar;
    t.reg_user = reg_user.is_empty() ? s.reg_account : reg_user;
    t.reg_pass = s.reg_pass;
    t.expires = s.expires;
    t.fraction = s.fraction;
    t.minimum = s.minimum;
    t.aadr = s.aadr;
    t.dir = s.dir;
    t.require = s.require;
    t.other_headers = s.other_headers;
    t.outbound_proxy = s.outbound_proxy;
    t.uuid = s.uuid;
    t.domain_names = s.domain_names;
    t.numbers = s.numbers;
    t.dial_extension = s.dial_extension;
    t.glob = s.glob;
    t.country_code = s.country_code;
    t.area_code = s.area_code;
    t.rfcrtp = s.rfcrtp;
    t.rtcpxr = s.rtcpxr;
    t.use_sdes = s.use_sdes;
    t.rtp_begin = s.rtp_begin;
    t.rtp_end = s.rtp_end;
    t.analog = s.analog;
    t.prack = s.prack;
    t.sdpreq = s.sdpreq;
    t.ice = s.ice;
    t.behind_nat = s.behind_nat;
    t.dtmf = s.dtmf;
    t.request_timeout = request_timeout.is_integer() ? request_timeout.to_int()
                                                     : srv_registry_int(setting::max_ring_duration) + 32;
    // The column says whether the Contact carries the instance id: only
    // "false" turns it off.
    if (!use_uuid.is_empty())
        t.send_instance_id = use_uuid != "false";
    t.reregister_dns = s.reregister_dns;
    t.use_history = s.use_history;
    t.ignore_18x_sdp = s.ignore_18x_sdp;
    t.sip_port = s.sip_port;
    t.domain_id = s.domain_id;
    t.disabled = s.disabled;
    t.cid_update = s.cid_update;
    t.contact_hdr = s.contact_hdr;
    if (keep_given && keep.is_integer()) {
        t.keepalive_interval = keep.to_int();
        t.keepalive_mode = keepalive_none;
    } else {
        t.keepalive_interval = 0;
    }
    t.registered = false;
    if (t.type == "wrtc")
        t.set_line(md5_hex(t.uuid).left(8));
    else if (!t.reg_account.is_empty())
        t.start_registration();
    else
        send_trunk_discover(t);
}

void soap_delete_trunk(const str& value)
{
    srv_run_mutex.must_own("soap_delete_trunk", 0);
    const str key = key_of(value);
    srv_run_mutex.must_own("soap_delete_trunk", 1);
    auto it = srvtrunks.find(key);
    if (it == srvtrunks.end())
        return;
    erase_trunk_index(trunk_line_index, it->second.line);
    erase_trunk_index(trunk_callid_index, it->second.reg_call_id);
    // The entry was opened under the From tag: erasing it under the Call-ID
    // alone would leave it behind for ever.
    if (!it->second.reg_call_id.is_empty())
        erase_cseq_entry(it->second.reg_call_id, it->second.reg_from_tag);
    srvtrunks.erase(it);
}

void soap_reregister_trunk(const str& value)
{
    srv_run_mutex.must_own("soap_reregister_trunk", 0);
    const str key = key_of(value);
    srv_run_mutex.must_own("soap_reregister_trunk", 1);
    auto it = srvtrunks.find(key);
    if (it == srvtrunks.end())
        return;
    if (!it->second.reg_account.is_empty())
        it->second.start_registration();
    else
        send_trunk_discover(it->second);
}

void soap_refresh_trunk_registration(const str&)
{
    refresh_trunk_registration();
}
