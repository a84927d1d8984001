// The CSTA requests that only read: the switching function's capabilities
// and features, a device's logical information and snapshot, the device
// list of the domain, and the agent and presence states of a device. Each
// answer is one XML document, lines separated by CRLF with none after the
// last, framed with the request's invoke id (the device list leaves with
// the unsolicited invoke id). Main thread, ctrl_run_mutex held.
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/registrar/registrar_contacts.h"
#include "services/csta/csta.h"
#include "services/csta/csta_requests.h"
#include "system/dial_pattern.h"

namespace {

// Declaration, opening tag with the namespace attributes, the lines, the
// closing tag.
str document(const char* encoding, const char* name, const char* namespaces, std::initializer_list<const char*> lines)
{
    str out = format("<?xml version=\"1.0\" encoding=\"%s\"?>\r\n<%s %s>", format_arg_cstr(encoding),
                     format_arg_cstr(name), format_arg_cstr(namespaces));
    for (const char* line : lines) {
        out.append("\r\n");
        out.append(line);
    }
    out.append(format("\r\n</%s>", format_arg_cstr(name)));
    return out;
}

const char* const ed4_attribute =
    "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"";

str caps_document()
{
    return document("UTF-8", "GetSwitchingFunctionCapsResponse", ed4_attribute,
                    {"<switchingSubDomainName>CtiServer</switchingSubDomainName>",
                     "<manufacturerName>quenlix</manufacturerName>",
                     "<profiles>",
                     "<basicTelephonyProfile>true</basicTelephonyProfile>",
                     "</profiles>",
                     "<deviceIDFormat/>",
                     "<swDomainFeatures/>",
                     "<swAppearanceAddressability/>",
                     "<swAppearanceTypes/>",
                     "<ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters>",
                     "<connectionView>fixed</connectionView>",
                     "<maxLengthParameters>",
                     "<accountInfo>128</accountInfo>",
                     "<authCode>128</authCode>",
                     "<agentID>128</agentID>",
                     "<agentPassword>128</agentPassword>",
                     "<callIDInConnectionID>128</callIDInConnectionID>",
                     "<correlatorData>128</correlatorData>",
                     "<privateData>128</privateData>",
                     "<deviceIdentifiers>128</deviceIdentifiers>",
                     "<userData>128</userData>",
                     "<buttonLabel>128</buttonLabel>",
                     "<lampLabel>128</lampLabel>",
                     "<charactersToSend>128</charactersToSend>",
                     "</maxLengthParameters>"});
}

str features_document()
{
    // A CSTA response in the CSTA namespace: the session namespace is the
    // application session services' own, which a CSTA client does not read
    // this document in.
    return document("UTF-8", "GetCSTAFeaturesResponse", ed4_attribute,
                    {"<supportedServices>", "<capExchangeServList>", "<getSwitchingFunctionCaps/>",
                     "<getSwitchingFunctionDevices/>", "</capExchangeServList>", "<systemStatServList>",
                     "<requestSystemStatus/>", "<systemStatus/>", "</systemStatServList>", "<monitoringServList>",
                     "<monitorStart/>", "<monitorStop/>", "</monitoringServList>", "<snapshotServList>",
                     "<snapshotDevice/>", "</snapshotServList>", "<callControlServList>", "<answerCall/>",
                     "<clearConnection/>", "<deflectCall/>", "<holdCall/>", "<makeCall/>", "<retrieveCall/>",
                     "<singleStepTransfer/>", "</callControlServList>", "</supportedServices>", "<supportedEvents>",
                     "<callControlEvtsList>", "<connectionCleared/>", "<delivered/>", "<diverted/>",
                     "<established/>", "<failed/>", "<held/>", "<netwReached/>", "<retrieved/>",
                     "<serviceInitiated/>", "<transferred/>", "</callControlEvtsList>", "</supportedEvents>"});
}

// One deviceID per current registration of the account, in row order; one
// with an instance id names it (its text without "<urn:uuid:" and ">").
str physical_device_list(int account, const contact_lists& contacts, bool& addressable)
{
    const str address = get_account_address(account);
    str out;
    addressable = false;
    for (const int row : contacts.registrations) {
        const str instance = tbl_registrations.get(row, col::registrations::instance);
        if (instance.is_empty()) {
            out.append(format("<deviceID>%m</deviceID>", format_arg_str(address)));
            continue;
        }
        addressable = true;
        const int length = instance.length() - 11;
        out.append(format("<deviceID>%m;instance=%m</deviceID>", format_arg_str(address),
                          format_arg_str(length > 0 ? instance.substr(10, length) : str())));
    }
    return out;
}

str logical_device_document(int account)
{
    contact_lists contacts;
    get_account_contacts(account, contacts);
    bool addressable = false;
    const str devices = physical_device_list(account, contacts, addressable);
    const char* const physical = contacts.registrations.is_empty() ? "false" : "true";
    str out = format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GetLogicalDeviceInformationResponse %s>\r\n"
                     "<deviceCategory>station</deviceCategory>\r\n"
                     "<hasPhysicalElement>%m</hasPhysicalElement>\r\n",
                     format_arg_cstr(ed4_attribute), format_arg_str(str(physical)));
    for (const char* line :
         {"<logDevServList>", "<callControlServList>", "<acceptCall />", "<alternateCall />", "<answerCall />",
          "<callBack />", "<clearConnection />", "<consultationCall />", "<holdCall />", "<makeCall />",
          "<reconnectCall />", "<retrieveCall />", "</callControlServList>", "<callAssociatedServList>",
          "</callAssociatedServList>", "<logicalServList>", "<getDoNotDisturb />", "<getForwarding />",
          "<setDoNotDisturb />", "<setForwarding />", "</logicalServList>", "</logDevServList>",
          "<logDevEvtsList>", "<callControlEvtsList>", "<connectionCleared />", "<delivered />",
          "<established />", "<held />", "<offered />", "<originated />", "<serviceInitiated />",
          "</callControlEvtsList>", "<callAssociatedEvtsList>", "</callAssociatedEvtsList>", "<logicalEvtsList>",
          "<doNotDisturb />", "<forwarding />", "</logicalEvtsList>", "</logDevEvtsList>",
          "<deviceMaintEvtsList>", "<backInService />", "<outOfService />", "</deviceMaintEvtsList>"}) {
        out.append(line);
        out.append("\r\n");
    }
    out.append(format("<otherPhysicalDeviceList>%s</otherPhysicalDeviceList>\r\n"
                      "<appearanceAddressable>%m</appearanceAddressable>\r\n"
                      "<appearanceType>selectedStandard</appearanceType>\r\n"
                      "</GetLogicalDeviceInformationResponse>",
                      format_arg_str(devices), format_arg_str(str(addressable ? "true" : "false"))));
    return out;
}

// A leg's state as an ECMA-269 local connection state; nullptr for a leg
// that is gone.
const char* local_connection_state(const str& state)
{
    if (state.equals("alerting"))
        return "alerting";
    if (state.equals("holding"))
        return "hold";
    // The caller hearing ring-back is connected, as is the party that the
    // other one holds.
    if (state.equals("connected") || state.equals("ringback") || state.equals("onhold"))
        return "connected";
    if (state.equals("terminated"))
        return nullptr;
    return "initiated";
}

str truth(bool value)
{
    return str(value ? "true" : "false");
}

// The account the request's "device" names in the domain (0 when none),
// and the device name cut before its '@'.
int requested_device(int domain, const str& body, str& device)
{
    csta_read_params(body, {{"device", &device}});
    device = csta_device_name(device);
    return device.is_empty() ? 0 : find_account(domain, device);
}

str agent_info_item(const str& queue, const str& state)
{
    return format("<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState></agentInfoItem>",
                  format_arg_str(queue), format_arg_str(state));
}

} // namespace

void csta_get_switching_function_caps(int, int, const str& header, const str&, int&, str&, str& answer)
{
    answer = csta_framed_answer(header, caps_document());
}

void csta_get_features(int, int, const str& header, const str&, int&, str&, str& answer)
{
    answer = csta_framed_answer(header, features_document());
}

void csta_snapshot_device(int domain, int, const str& header, const str& body, int&, str&, str& answer)
{
    // The connections of the device's calls (ECMA-323 SnapshotDeviceResponse):
    // one per call the device's extension has a leg in, named by the
    // callID its events use, with the leg's state. An unknown device or a
    // device without calls has none.
    str device;
    csta_read_params(body, {{"snapshotobject", &device}});
    const str name = csta_device_name(device);
    const int account = name.is_empty() ? 0 : find_account(domain, name);
    str items;
    std::set<str> listed;
    if (account > 0 && is_extension(account)) {
        for (const int leg : tbl_legs.find_all(col::legs::ext, str(account, 0))) {
            const char* state = local_connection_state(tbl_legs.get(leg, col::legs::state));
            str call_id = csta_call_id_of_call(tbl_legs.get(leg, col::legs::ref).to_int());
            if (call_id.is_empty())
                call_id = tbl_legs.get(leg, col::legs::cid);
            if (state == nullptr || !listed.insert(call_id).second)
                continue;
            items.append(format("<snapshotDeviceResponseInfo><connectionIdentifier><callID>%m</callID>"
                                "<deviceID>%m</deviceID></connectionIdentifier><localCallState><compoundCallState>"
                                "<localConnectionState>%s</localConnectionState></compoundCallState>"
                                "</localCallState></snapshotDeviceResponseInfo>\r\n",
                                format_arg_str(call_id), format_arg_str(name), format_arg_cstr(state)));
        }
    }
    const str data = items.is_empty() ? str("<snapshotData />\r\n") : format("<snapshotData>\r\n%s</snapshotData>\r\n",
                                                                               format_arg_str(items));
    answer = csta_framed_answer(header, format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                               "<SnapshotDeviceResponse %s>\r\n<crossRefIDorSnapshotData>\r\n"
                                               "%s</crossRefIDorSnapshotData>\r\n"
                                               "</SnapshotDeviceResponse>",
                                               format_arg_cstr(ed4_attribute), format_arg_str(data)));
}

void csta_get_logical_device_information(int domain, int, const str& header, const str& body, int& status,
                                         str& error, str& answer)
{
    str device;
    const int account = requested_device(domain, body, device);
    if (account <= 0) {
        csta_fail(header, "invalidDeviceID", status, error, answer);
        return;
    }
    answer = csta_framed_answer(header, logical_device_document(account));
}

std::map<str, int> csta_domain_extensions(int domain, const str& patterns)
{
    std::map<str, int> out;
    const str blanks(" ");
    if (domain <= 0 || patterns.trim(blanks).is_empty())
        return out;
    for (const int account : find_enabled_accounts(str("domain"), str(domain, 0))) {
        if (!is_extension(account))
            continue;
        const str name = get_account_name(account);
        if (name.is_empty())
            continue;
        for (int i = 0;; i++) {
            const str pattern = patterns.word(i, blanks);
            if (pattern.is_empty())
                break;
            if (match_dial_pattern(name, pattern)) {
                out[name] = account;
                break;
            }
        }
    }
    return out;
}

void csta_get_switching_function_devices(int, int, const str& header, const str&, int&, str&, str& cross_reference,
                                         str& answer)
{
    cross_reference = random_id(20);
    answer = csta_framed_answer(header, format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                               "<GetSwitchingFunctionDevicesResponse %s>\r\n"
                                               "<serviceCrossRefID>%m</serviceCrossRefID>\r\n"
                                               "</GetSwitchingFunctionDevicesResponse>",
                                               format_arg_cstr(ed4_attribute), format_arg_str(cross_reference)));
}

void csta_switching_function_devices_messages(int domain, int, const str& cross_reference,
                                              std::vector<str>& messages)
{
    // One frame holds at most 65535 bytes: a large domain's list leaves in
    // as many segments as it needs, each a whole document, lastSegment
    // false in all but the last.
    constexpr int frame_limit = 65535 - 8;
    const str tail("</deviceList></SwitchingFunctionDevices>");
    auto head = [&](bool last) {
        return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SwitchingFunctionDevices %s>\r\n"
                      "<serviceCrossRefID>%m</serviceCrossRefID>\r\n<lastSegment>%s</lastSegment><deviceList>",
                      format_arg_cstr(ed4_attribute), format_arg_str(cross_reference),
                      format_arg_cstr(last ? "true" : "false"));
    };
    // A segment's devices; the head is written once the segment is known
    // to be the last or not. "false" is the longer of the two texts.
    const int room = frame_limit - head(false).length() - tail.length();
    std::vector<str> segments(1);
    for (const auto& [name, account] : csta_domain_extensions(domain, str("*"))) {
        const str device = format("<device><deviceID>%m</deviceID><name>%m</name></device>", format_arg_str(name),
                                  format_arg_str(format_display_name(account)));
        if (device.length() > room) {
            PBX_LOG(fac_csta, 3, "CSTA: device %s is too long for a device list and is left out",
                    format_arg_str(name));
            continue;
        }
        if (segments.back().length() + device.length() > room)
            segments.emplace_back();
        segments.back().append(device);
    }
    messages.clear();
    for (size_t i = 0; i < segments.size(); i++) {
        str text = head(i + 1 == segments.size());
        text.append(segments[i]);
        text.append(tail);
        messages.push_back(csta_frame_message(str(csta_event_invoke_id), text));
    }
}

void csta_get_agent_state(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    str device, group;
    const int agent = requested_device(domain, body, device);
    csta_read_params(body, {{"acdgroup", &group}});
    group = csta_device_name(group);
    if (agent <= 0) {
        csta_fail(header, "invalidDeviceID", status, error, answer);
        return;
    }
    str items;
    bool logged_on = false;
    if (!group.is_empty()) {
        const int queue = find_account(domain, group);
        if (queue <= 0) {
            csta_fail(header, "invalidAgentGroup", status, error, answer);
            return;
        }
        logged_on = acd_agent_logged_in(agent, queue);
        items = agent_info_item(group, acd_agent_state_by_name(domain, queue, device));
    } else {
        logged_on = acd_agent_logged_in(agent, 0);
        for (const int queue : find_enabled_accounts_2col(str("domain"), str(domain, 0), str("type"), str("acds")))
            items.append(agent_info_item(get_account_address(queue), acd_agent_state_by_name(domain, queue, device)));
    }
    const str entry = format("<agentStateEntry><agentID>%m</agentID><loggedOnState>%m</loggedOnState><agentInfo>%s"
                             "</agentInfo></agentStateEntry>",
                             format_arg_str(device), format_arg_str(truth(logged_on)), format_arg_str(items));
    answer = csta_framed_answer(header, format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                               "<GetAgentStateResponse xmlns=\"%s\">\r\n"
                                               "<agentStateList>%s</agentStateList>\r\n"
                                               "</GetAgentStateResponse>",
                                               format_arg_cstr(csta_namespace_ed5), format_arg_str(entry)));
}

void csta_get_presence_state(int domain, int, const str& header, const str& body, int& status, str& error,
                             str& answer)
{
    str device;
    const int account = requested_device(domain, body, device);
    if (account <= 0) {
        csta_fail(header, "invalidDeviceID", status, error, answer);
        return;
    }
    const bool dnd = is_dnd_active(account, 0);
    const bool busy = is_extension(account) && tbl_legs.first_match(col::legs::ext, str(account, 0)) > 0;
    contact_lists contacts;
    get_account_contacts(account, contacts);
    const bool offline = contacts.is_empty();
    answer = csta_framed_answer(
        header, format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetPresenceStateResponse xmlns=\"%s\">\r\n"
                       "<presenceState>\r\n<available>%m</available>\r\n<busy>%m</busy>\r\n<dnd>%m</dnd>\r\n"
                       "<offline>%m</offline>\r\n</presenceState>\r\n</GetPresenceStateResponse>",
                       format_arg_cstr(csta_namespace_ed6), format_arg_str(truth(!busy && !offline && !dnd)),
                       format_arg_str(truth(busy)), format_arg_str(truth(dnd)), format_arg_str(truth(offline))));
}
