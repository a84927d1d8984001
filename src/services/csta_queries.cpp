// The CSTA requests that only read: the switching function's capabilities
// and features, a device's logical information and snapshot, the device
// list of the domain, and the agent and presence states of a device. Each
// answer is one XML document, lines separated by CRLF with none after the
// last, framed with the request's invoke id (the device list leaves with
// the unsolicited invoke id). Main thread, ctrl_run_mutex held.
#include "core/format.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/registrar_contacts.h"
#include "services/csta_requests.h"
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
const char* const session_attributes =
    "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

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
    return document("UTF-8", "GetCSTAFeaturesResponse", session_attributes,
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

void csta_snapshot_device(int, int, const str& header, const str&, int&, str&, str& answer)
{
    // No calls are reported, for any device.
    answer = csta_framed_answer(header, format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                               "<SnapshotDeviceResponse %s>\r\n<crossRefIDorSnapshotData>\r\n"
                                               "<snapshotData />\r\n</crossRefIDorSnapshotData>\r\n"
                                               "</SnapshotDeviceResponse>",
                                               format_arg_cstr(ed4_attribute)));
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

void csta_switching_function_devices_message(int domain, int, const str& cross_reference, str& message)
{
    str text = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SwitchingFunctionDevices %s>\r\n"
                      "<serviceCrossRefID>%m</serviceCrossRefID>\r\n<lastSegment>true</lastSegment><deviceList>",
                      format_arg_cstr(ed4_attribute), format_arg_str(cross_reference));
    for (const auto& [name, account] : csta_domain_extensions(domain, str("*")))
        text.append(format("<device><deviceID>%m</deviceID><name>%m</name></device>", format_arg_str(name),
                           format_arg_str(format_display_name(account))));
    text.append("</deviceList></SwitchingFunctionDevices>");
    message = csta_frame_message(str(csta_event_invoke_id), text);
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
