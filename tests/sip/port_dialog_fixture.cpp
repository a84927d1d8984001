#include "port_dialog_fixture.h"

#include "media/codec_table.h"
#include "server/settings.h"
#include "sip/cseq_table.h"
#include "sip/registration_intake.h"
#include "server/srv_trunks.h"
#include "system/settings_table.h"

void port_dialog_test::SetUp()
{
    transaction_test::SetUp();
    for (int i = 0; i < registry_setting_count; i++)
        srv_store_setting(i, str(setting_slot(i).default_value));
    // The codec preference of new ports follows those defaults too, not
    // what an earlier test of the binary left in the list.
    init_codec_table();
    init_codec_preference();
    srvtrunks.clear();
    reg_ins.clear();
}

void port_dialog_test::TearDown()
{
    for (int i = 0; i < call_port_count; i++) {
        call_port* port = get_call_port(i);
        if (!port->is_free())
            port->clear();
    }
    srvtrunks.clear();
    reg_ins.clear();
    transaction_test::TearDown();
}

call_port& port_dialog_test::fresh_port(int index, const char* call_id)
{
    call_port& port = *get_call_port(index);
    if (!port.is_free())
        port.clear();
    take_port(index, call_id);
    setup_call_port(port, str(call_id));
    port.local_party.assign(str("\"PBX\" <sip:200@pbx.example.com>;tag=ours"));
    port.remote_party.assign(str("<sip:300@example.net>"));
    add_cseq_entry(str(call_id), str("ours"), true);
    return port;
}

std::vector<sip_message> port_dialog_test::take_sent()
{
    std::vector<sip_message> out;
    for (const posted_packet& p : take_posted())
        if (p.tag == 58 && !p.text.is_empty()) {
            sip_message m(p.text);
            m.remote = p.destination;
            m.connection = p.connection;
            out.push_back(m);
        }
    return out;
}

sip_message peer_response(const call_port& port, int status, const std::string& to_tag,
                          const std::string& extra_headers)
{
    std::string text = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n" +
                       "Via: SIP/2.0/UDP 192.0.2.200:5060;branch=z9hG4bK-1\r\n" +
                       "From: " + to_std(port.local_party.to_text()) + "\r\n" +
                       "To: " + to_std(port.remote_party.to_text()) + (to_tag.empty() ? "" : ";tag=" + to_tag) +
                       "\r\n" + "Call-ID: " + to_std(port.call_id) + "\r\n" + "CSeq: 1 INVITE\r\n" + extra_headers +
                       "Content-Length: 0\r\n\r\n";
    return received(text, ipv4("192.0.2.7", 5060));
}
