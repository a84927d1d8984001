#include "port_fixture.h"

#include "media/codec_table.h"
#include "server/srv_trunks.h"
#include "sip/packet_assembly.h"
#include "sip/port_sip_state.h"

void port_test::SetUp()
{
    transaction_test::SetUp();
    init_codec_table();
    init_codec_preference();
    clear_srvtrunks();
}

void port_test::TearDown()
{
    for (int index : used) {
        call_port& p = *get_call_port(index);
        if (p.index < 0)
            p.index = index;
        p.ring_timer.clear();
        p.clear();
    }
    used.clear();
    clear_srvtrunks();
    transaction_test::TearDown();
}

call_port& port_test::outgoing_port(int index)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(("port-" + std::to_string(index) + "@pbx").c_str()));
    p.local_party = name_addr(str(("\"Alice\" <sip:alice@pbx.example.com>;tag=ltag" + std::to_string(index)).c_str()));
    p.remote_party = name_addr(str("<sip:bob@example.net>"));
    used.push_back(index);
    return p;
}

call_port& port_test::incoming_port(int index, const std::string& sdp)
{
    call_port& p = outgoing_port(index);
    p.incoming = true;
    std::string text = "INVITE sip:alice@pbx.example.com SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-in" + std::to_string(index) + "\r\n"
                       "From: <sip:bob@example.net>;tag=rtag\r\n"
                       "To: <sip:alice@pbx.example.com>\r\n"
                       "Call-ID: " + to_std(p.call_id) + "\r\n"
                       "CSeq: 1 INVITE\r\n"
                       "Contact: <sip:bob@192.0.2.10>\r\n";
    if (!sdp.empty())
        text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    else
        text += "Content-Length: 0\r\n\r\n";
    sip_state(p).last_invite_received = received(text, ipv4("192.0.2.10", 5060));
    p.remote_party = sip_state(p).last_invite_received->from;
    p.local_party = sip_state(p).last_invite_received->to;
    p.local_party.set_tag(str("ltag") + str(index, 1));
    return p;
}

std::vector<sip_message> port_test::take_sent()
{
    std::vector<sip_message> out;
    for (const posted_packet& p : take_posted())
        if (p.tag == 58 && !p.text.is_empty())
            out.push_back(sip_message(p.text));
    return out;
}

sip_message wire_copy(sip_message message, const char* transport)
{
    if (message.via.empty())
        message.via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-test"));
    const str pieces = message.encode(str(transport));
    str method;
    const str text = assemble_sip_packet(pieces, ipv4("192.0.2.200", 5060), str("40000"), str(transport), method);
    return sip_message(text);
}

std::vector<std::string> header_names(const sip_message& message)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : message.headers)
        out.push_back(to_std(name));
    return out;
}

std::string header_value(const sip_message& message, const char* name)
{
    return to_std(message.get_header(str(name), str()));
}

sdp_record first_sdp(const sip_message& message)
{
    for (const sip_body& b : message.bodies)
        if (!b.sdp.empty())
            return b.sdp.front();
    sdp_record none(str(""));
    return none;
}

std::string sdp_text(const std::string& address, int port, const std::string& profile, const std::string& formats,
                     const std::vector<std::string>& lines)
{
    std::string s = "v=0\r\no=peer 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n";
    s += "m=audio " + std::to_string(port) + " " + profile + " " + formats + "\r\n";
    for (const std::string& l : lines)
        s += l + "\r\n";
    return s;
}
