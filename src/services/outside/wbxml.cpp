#include "services/outside/wbxml.h"

#include <vector>

#include "core/xml.h"

namespace {

struct page_names {
    int32_t page;
    std::initializer_list<std::pair<int32_t, const char*>> names;
};

const page_names pages[] = {
    {0, {{0x05, "Sync"}, {0x06, "Responses"}, {0x07, "Add"}, {0x08, "Change"}, {0x09, "Delete"},
         {0x0A, "Fetch"}, {0x0B, "SyncKey"}, {0x0D, "ServerId"}, {0x0E, "Status"}, {0x0F, "Collection"},
         {0x10, "Class"}, {0x12, "CollectionId"}, {0x13, "GetChanges"}, {0x14, "MoreAvailable"},
         {0x15, "WindowSize"}, {0x16, "Commands"}, {0x17, "Options"}, {0x18, "FilterType"},
         {0x1B, "Conflict"}, {0x1C, "Collections"}, {0x1D, "ApplicationData"}, {0x1E, "DeletesAsMoves"},
         {0x20, "Supported"}, {0x21, "SoftDelete"}, {0x22, "MIMESupport"}, {0x23, "MIMETruncation"},
         {0x24, "Wait"}, {0x25, "Limit"}, {0x26, "Partial"}, {0x27, "ConversationMode"},
         {0x28, "MaxItems"}, {0x29, "HeartbeatInterval"}}},
    {1, {{0x05, "Anniversary"}, {0x06, "AssistantName"}, {0x07, "AssistantPhoneNumber"}, {0x08, "Birthday"},
         {0x0C, "Business2PhoneNumber"}, {0x0D, "BusinessAddressCity"}, {0x0E, "BusinessAddressCountry"},
         {0x0F, "BusinessAddressPostalCode"}, {0x10, "BusinessAddressState"}, {0x11, "BusinessAddressStreet"},
         {0x12, "BusinessFaxNumber"}, {0x13, "BusinessPhoneNumber"}, {0x14, "CarPhoneNumber"},
         {0x15, "Categories"}, {0x16, "Category"}, {0x17, "Children"}, {0x18, "Child"},
         {0x19, "CompanyName"}, {0x1A, "Department"}, {0x1B, "Email1Address"}, {0x1C, "Email2Address"},
         {0x1D, "Email3Address"}, {0x1E, "FileAs"}, {0x1F, "FirstName"}, {0x20, "Home2PhoneNumber"},
         {0x21, "HomeAddressCity"}, {0x22, "HomeAddressCountry"}, {0x23, "HomeAddressPostalCode"},
         {0x24, "HomeAddressState"}, {0x25, "HomeAddressStreet"}, {0x26, "HomeFaxNumber"},
         {0x27, "HomePhoneNumber"}, {0x28, "JobTitle"}, {0x29, "LastName"}, {0x2A, "MiddleName"},
         {0x2B, "MobilePhoneNumber"}, {0x2C, "OfficeLocation"}, {0x2D, "OtherAddressCity"},
         {0x2E, "OtherAddressCountry"}, {0x2F, "OtherAddressPostalCode"}, {0x30, "OtherAddressState"},
         {0x31, "OtherAddressStreet"}, {0x32, "PagerNumber"}, {0x33, "RadioPhoneNumber"}, {0x34, "Spouse"},
         {0x35, "Suffix"}, {0x36, "Title"}, {0x37, "WebPage"}, {0x38, "YomiCompanyName"},
         {0x39, "YomiFirstName"}, {0x3A, "YomiLastName"}, {0x3C, "Picture"}, {0x3D, "Alias"},
         {0x3E, "WeightedRank"}}},
    {4, {{0x05, "TimeZone"}, {0x06, "AllDayEvent"}, {0x07, "Attendees"}, {0x08, "Attendee"}, {0x09, "Email"},
         {0x0A, "Name"}, {0x0D, "BusyStatus"}, {0x0E, "Categories"}, {0x0F, "Category"}, {0x11, "DtStamp"},
         {0x12, "EndTime"}, {0x13, "Exception"}, {0x14, "Exceptions"}, {0x15, "Deleted"},
         {0x16, "ExceptionStartTime"}, {0x17, "Location"}, {0x18, "MeetingStatus"}, {0x19, "OrganizerEmail"},
         {0x1A, "OrganizerName"}, {0x1B, "Recurrence"}, {0x1C, "Type"}, {0x1D, "Until"},
         {0x1E, "Occurrences"}, {0x1F, "Interval"}, {0x20, "DayOfWeek"}, {0x21, "DayOfMonth"},
         {0x22, "WeekOfMonth"}, {0x23, "MonthOfYear"}, {0x24, "Reminder"}, {0x25, "Sensitivity"},
         {0x26, "Subject"}, {0x27, "StartTime"}, {0x28, "UID"}, {0x29, "AttendeeStatus"},
         {0x2A, "AttendeeType"}, {0x33, "DisallowNewTimeProposal"}, {0x34, "ResponseRequested"},
         {0x35, "AppointmentReplyTime"}, {0x36, "ResponseType"}, {0x37, "CalendarType"},
         {0x38, "IsLeapMonth"}, {0x39, "FirstDayOfWeek"}, {0x3A, "OnlineMeetingConfLink"},
         {0x3B, "OnlineMeetingExternalLink"}}},
    {7, {{0x07, "DisplayName"}, {0x08, "ServerId"}, {0x09, "ParentId"}, {0x0A, "Type"}, {0x0C, "Status"},
         {0x0E, "Changes"}, {0x0F, "Add"}, {0x10, "Delete"}, {0x11, "Update"}, {0x12, "SyncKey"},
         {0x13, "FolderCreate"}, {0x14, "FolderDelete"}, {0x15, "FolderUpdate"}, {0x16, "FolderSync"},
         {0x17, "Count"}}},
    {12, {{0x05, "CustomerId"}, {0x06, "GovernmentId"}, {0x07, "IMAddress"}, {0x08, "IMAddress2"},
          {0x09, "IMAddress3"}, {0x0A, "ManagerName"}, {0x0B, "CompanyMainPhone"}, {0x0C, "AccountName"},
          {0x0D, "NickName"}, {0x0E, "MMS"}}},
    {17, {{0x06, "Type"}, {0x0A, "Body"}, {0x0B, "Data"}, {0x0C, "EstimatedDataSize"}, {0x0D, "Truncated"},
          {0x16, "NativeBodyType"}, {0x1B, "Status"}}},
};

std::map<int32_t, std::map<int32_t, str>>& the_code_pages()
{
    static std::map<int32_t, std::map<int32_t, str>> table;
    return table;
}

}  // namespace

std::map<int32_t, std::map<int32_t, str>>& wbxml_code_pages = the_code_pages();

void load_wbxml_code_pages()
{
    for (const page_names& p : pages) {
        std::map<int32_t, str>& names = wbxml_code_pages[p.page];
        for (const auto& [token, name] : p.names)
            names[token] = str(name);
    }
}

str wbxml_tag_name(int32_t page, int32_t token)
{
    const auto p = wbxml_code_pages.find(page);
    if (p == wbxml_code_pages.end())
        return str();
    const auto t = p->second.find(token);
    return t == p->second.end() ? str() : t->second;
}

str wbxml_to_xml(const str& body)
{
    if (wbxml_code_pages.empty())
        load_wbxml_code_pages();
    const unsigned char* p = body.bytes();
    const int n = body.length();
    str out;
    std::vector<str> open_tags;
    int32_t page = 0;
    for (int i = 4; i < n; i++) {
        const unsigned char b = p[i];
        if (b == 0x00) {
            if (i + 1 >= n)
                return str();
            page = p[++i];
        } else if (b == 0x01) {
            if (!open_tags.empty()) {
                out.append_bytes("</", 2);
                out.append(open_tags.back());
                out.append_char('>');
                open_tags.pop_back();
            }
        } else if (b == 0x03) {
            int end = i + 1;
            while (end < n && p[end] != 0)
                end++;
            if (end >= n)
                return str();
            // The reader of this XML takes "<" and "&" in a contact's name
            // for markup: the text is escaped as it is copied.
            out.append(xml_escape(body.substr(i + 1, end - i - 1)));
            i = end;
        } else {
            const int32_t token = b <= 0x44 ? b : b - 0x40;
            const str name = wbxml_tag_name(page, token);
            if (name.is_empty())
                return str();
            out.append_char('<');
            out.append(name);
            out.append_char('>');
            open_tags.push_back(name);
        }
    }
    return out;
}

int32_t wbxml_tag_token(int32_t page, const char* name)
{
    if (wbxml_code_pages.empty())
        load_wbxml_code_pages();
    const auto p = wbxml_code_pages.find(page);
    if (p == wbxml_code_pages.end())
        return 0;
    for (const auto& [token, tag] : p->second)
        if (tag.equals(name))
            return token;
    return 0;
}

bool wbxml_writer::tag(int32_t in_page, const char* name, bool content)
{
    const int32_t token = wbxml_tag_token(in_page, name);
    if (token == 0)
        return false;
    if (in_page != page) {
        body.append_char('\0');
        body.append_char(char(in_page));
        page = in_page;
    }
    body.append_char(char(content ? token | 0x40 : token));
    return true;
}

void wbxml_writer::open(int32_t in_page, const char* name)
{
    kept.push_back(tag(in_page, name, true));
}

void wbxml_writer::end()
{
    if (kept.empty())
        return;
    if (kept.back())
        body.append_char('\x01');
    kept.pop_back();
}

void wbxml_writer::text(int32_t in_page, const char* name, const str& value)
{
    if (!tag(in_page, name, true))
        return;
    body.append_char('\x03');
    // An inline string ends at its first zero byte.
    const int zero = value.find_char('\0');
    body.append(zero >= 0 ? value.left(zero) : value);
    body.append_char('\0');
    body.append_char('\x01');
}

void wbxml_writer::empty(int32_t in_page, const char* name)
{
    tag(in_page, name, false);
}
