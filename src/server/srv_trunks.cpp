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

// How command 61 carries a text of trunk_setup: its tag, and whether it is
// left out when empty. In the order the elements are written.
struct setup_element {
    int tag;
    str trunk_setup::*member;
    bool only_when_set;
};

constexpr setup_element setup_texts_head[] = {
    {85, &trunk_setup::key, false},          {147, &trunk_setup::name, false},
    {41, &trunk_setup::reg_display, false},  {149, &trunk_setup::type, false},
};
constexpr setup_element setup_texts_middle[] = {
    {114, &trunk_setup::reg_registrar, false}, {153, &trunk_setup::reg_user, false},
    {95, &trunk_setup::reg_pass, false},       {91, &trunk_setup::outbound_proxy, false},
    {50, &trunk_setup::expires, false},        {56, &trunk_setup::fraction, false},
    {76, &trunk_setup::minimum, false},        {70, &trunk_setup::reg_keep, false},
    {118, &trunk_setup::request_timeout, false}, {120, &trunk_setup::rfcrtp, false},
    {7, &trunk_setup::analog, false},          {31, &trunk_setup::dial_extension, false},
    {143, &trunk_setup::prack, false},         {171, &trunk_setup::sdpreq, false},
    {166, &trunk_setup::ice, false},           {46, &trunk_setup::dtmf, false},
    {157, &trunk_setup::use_uuid, false},      {163, &trunk_setup::reregister_dns, false},
    {156, &trunk_setup::use_history, false},   {158, &trunk_setup::uuid, false},
    {68, &trunk_setup::interoffice, false},    {38, &trunk_setup::dir, true},
    {40, &trunk_setup::dis, true},             {105, &trunk_setup::require, true},
    {89, &trunk_setup::other_headers, true},   {3, &trunk_setup::aadr, true},
    {44, &trunk_setup::domain_names, false},   {37, &trunk_setup::numbers, false},
    {10, &trunk_setup::area_code, false},      {35, &trunk_setup::country_code, false},
    {167, &trunk_setup::glob, false},          {24, &trunk_setup::cid_update, true},
    {124, &trunk_setup::rtp_begin, false},     {125, &trunk_setup::rtp_end, false},
    {123, &trunk_setup::rtcpxr, false},        {14, &trunk_setup::behind_nat, false},
};
constexpr setup_element setup_texts_tail[] = {
    {130, &trunk_setup::contact_hdr, false},
    {168, &trunk_setup::use_sdes, false},
    {170, &trunk_setup::ignore_18x_sdp, false},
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
    str elements = tlv_encode_int(tlv_domain, setup.domain_id);
    append_texts(elements, setup, setup_texts_head);
    // Only registering and probing trunks carry their account.
    const bool registers = setup.type == "register" || setup.type == "options";
    elements.append(tlv_encode(1, registers ? setup.reg_account : str()));
    append_texts(elements, setup, setup_texts_middle);
    elements.append(tlv_encode_int(129, setup.sip_port));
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
    s.rtp_begin = srv_registry_cell(setting::port_begin).to_int();
    s.rtp_end = srv_registry_cell(setting::port_end).to_int();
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
        case 43: s.domain_id = e.to_int(); break;
        case 85: s.key = e; break;
        case 147: s.name = e; break;
        case 41: s.reg_display = e; break;
        case 149: s.type = e; break;
        case 1: s.reg_account = e; break;
        case 114: s.reg_registrar = e; break;
        case 153: reg_user = e; break;
        case 95: s.reg_pass = e; break;
        case 91: s.outbound_proxy = e; break;
        case 50: s.expires = e; break;
        case 56: s.fraction = e; break;
        case 76: s.minimum = e; break;
        case 70: keep_given = true; keep = e; break;
        case 118: request_timeout = e; break;
        case 120: s.rfcrtp = e == "true"; break;
        case 7: s.analog = e == "true"; break;
        case 31: s.dial_extension = e; break;
        case 143: s.prack = e != "false"; break;
        case 171: s.sdpreq = e; break;
        case 166: s.ice = e == "true"; break;
        case 46: s.dtmf = e == "true"; break;
        case 157: use_uuid = e; break;
        case 163: s.reregister_dns = e == "true"; break;
        case 156: s.use_history = e == "true" ? 0 : e.is_integer() ? e.to_int() : 1000; break;
        case 158: s.uuid = e; break;
        case 68: break;  // the control half's own
        case 38: s.dir = e; break;
        case 40: s.disabled = e == "true"; break;
        case 105: s.require = e; break;
        case 89: s.other_headers = e; break;
        case 3: s.aadr = e; break;
        case 44: s.domain_names = split_blanks(e); break;
        case 37: s.numbers = split_blanks(e); break;
        case 10: s.area_code = e; break;
        case 35: s.country_code = e; break;
        case 167: s.glob = e; break;
        case 24: s.cid_update = e; break;
        case 124: s.rtp_begin = e.to_int(); break;
        case 125: s.rtp_end = e.to_int(); break;
        case 123: s.rtcpxr = e == "true"; break;
        case 14: s.behind_nat = e == "true"; break;
        case 129: s.sip_port = e.to_int(); break;
        case 130: s.contact_hdr = e; break;
        case 168: s.use_sdes = e; break;
        case 170: s.ignore_18x_sdp = e == "early"; break;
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
                                                     : srv_registry_cell(setting::max_ring_duration).to_int() + 32;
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
