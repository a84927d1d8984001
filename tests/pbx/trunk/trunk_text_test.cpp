// A trunk as "Key: value" lines and back, and the CO-line list text.
#include "pbx/account/accounts.h"
#include "pbx/trunk/trunk_admin.h"
#include "pbx/trunk/trunk_colines.h"
#include "pbx/trunk/trunk_text.h"
#include "pbx/trunk_fixture.h"

namespace {
str colines_of(int trunk)
{
    str out;
    coline_list(trunk, out);
    return out;
}
}  // namespace


namespace {

namespace c = col::trunks;

// The keys of the text after its comment line, in order.
const char* const text_keys[] = {
    "Name",          "Type",           "RegPass",        "Direction",        "Disabled",
    "Global",        "Display",        "Code",           "RegularAniRules",  "EmergencyAniRules",
    "RegAccount",    "RegRegistrar",   "WrtcDestName",   "WrtcDestNumber",   "RegKeep",
    "RegUser",       "Icid",           "Require",        "OtherHeaders",     "OutboundProxy",
    "Ani",           "DialExtension",  "Prefix",         "Trusted",          "AcceptRedirect",
    "RfcRtp",        "BehindNat",      "RtcpXr",         "Analog",           "RtpBegin",
    "RtpEnd",        "SipPort",        "Prack",          "SdpReq",           "Ice",
    "SendEmail",     "UseUuid",        "PidfLo",         "ReregisterDns",    "UseHistory",
    "Ring180",       "T38Enabled",     "EarlyMedia",     "Failover",         "HeaderRequestUri",
    "HeaderFrom",    "HeaderTo",       "HeaderPai",      "HeaderPpi",        "HeaderRpi",
    "HeaderPrivacy", "HeaderRpiCharging", "BlockCidPrefix", "Glob",          "CountryCode",
    "AreaCode",      "RequestTimeout", "Codecs",         "CodecLock",        "CodecCount",
    "Spam",          "Stir",           "DtmfMode",       "Expires",          "Fraction",
    "Minimum",       "FromUser",       "FromSource",     "Tel",              "TranscodeDtmf",
    "UseSdes",       "AssociatedAddresses", "InterOffice", "DialPlan",       "UseEpid",
    "CidUpdate",     "Ignore18xSDP",   "UserHdr",        "Diversion",        "CoBusy",
    "CoDest",        "Colines",
};

// The trunk columns the text carries (all but name, behind_nat and the
// password are read back under their own key).
const str* const copied_columns[] = {
    &c::type, &c::dir, &c::dis, &c::global, &c::reg_display, &c::code, &c::ani_regular, &c::ani_emergency,
    &c::reg_account, &c::reg_registrar, &c::wrtc_dest_name, &c::wrtc_dest_number, &c::reg_keep, &c::reg_user,
    &c::icid, &c::require, &c::other_headers, &c::outbound_proxy, &c::remote_party, &c::dial_extension,
    &c::prefix, &c::trusted, &c::redirect, &c::rfcrtp, &c::rtcpxr, &c::analog, &c::rtp_begin, &c::rtp_end,
    &c::sip_port, &c::prack, &c::sdpreq, &c::ice, &c::send_email, &c::use_uuid, &c::pidflo, &c::reregister_dns,
    &c::use_history, &c::ring180, &c::t38_enabled, &c::earlymedia, &c::failover, &c::hru, &c::hf, &c::ht,
    &c::hpai, &c::hppi, &c::hrpi, &c::hpr, &c::hcv, &c::bcp, &c::glob, &c::country_code, &c::area_code,
    &c::request_timeout, &c::codecs, &c::codec_lock, &c::codec_count, &c::spam, &c::stir, &c::dtmf_mode,
    &c::expires, &c::fraction, &c::minimum, &c::from_user, &c::from_source, &c::tel, &c::dtmf, &c::use_sdes,
    &c::aadr, &c::interoffice, &c::dialplan, &c::use_epid, &c::cid_update, &c::ignore_18x_sdp,
    &c::user_defined_hdr, &c::hd, &c::cobusy, &c::codest,
};

std::vector<std::string> split_crlf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

class trunk_text : public trunk_tables {
protected:
    web_session admin = session(web_level_administrator, domain_a);
    web_session tenant = session(web_level_domain, domain_a);

    static void trunk(int row, int domain, const char* name)
    {
        tbl_trunks.set(row, c::domain, str(domain, 0), save::later);
        tbl_trunks.set(row, c::name, str(name), save::later);
        tbl_trunks.set(row, c::uuid, str("urn:uuid:5f0b8c2e-2d7a-4c1e-9a3b-0c1d2e3f4a5b"), save::later);
    }

    // Every exported column gets a value of its own, some with line ends,
    // backslashes and colons; the password, the status and the columns
    // the text leaves out get values too.
    static void fill(int row)
    {
        int n = 0;
        for (const str* column : copied_columns)
            tbl_trunks.set(row, *column, str(to_std(*column).append("-").append(std::to_string(++n)).c_str()),
                           save::later);
        tbl_trunks.set(row, c::other_headers, str("X-One: 1\r\nX-Two: a:b\r\n"), save::later);
        tbl_trunks.set(row, c::code, str("if (x) {\n  y(\"\\n\");\n}\n"), save::later);
        tbl_trunks.set(row, c::hd, str("C:\\path\\r\\n \\"), save::later);
        tbl_trunks.set(row, c::cobusy, str("500 Line Unavailable"), save::later);
        tbl_trunks.set(row, c::reg_pass, str("pass:word"), save::later);
        tbl_trunks.set(row, c::behind_nat, str("true"), save::later);
        tbl_trunks.set(row, c::status, str("200"), save::later);
        tbl_trunks.set(row, c::pcap, str("true"), save::later);
        tbl_trunks.set(row, c::teams, str("false"), save::later);
        tbl_trunks.set(row, c::contact_hdr, str("<sip:me@host>"), save::later);
    }

    static void coline(int line, int trunk, const char* type, int account, const char* name)
    {
        tbl_colines.set(line, col::colines::trunk, str(trunk, 0), save::later);
        tbl_colines.set(line, col::colines::type, str(type), save::later);
        if (account)
            trunk_tables::account(account, domain_a, "colines", line, {{account + 100, name}});
    }

    static std::map<str, str> cells(int row)
    {
        std::map<str, str> out;
        tbl_trunks.get_row_map(row, out);
        return out;
    }

    int setup_commands()
    {
        int n = 0;
        for (const recorded_message& m : commands())
            n += m.tag == 61;
        return n;
    }
};

TEST_F(trunk_text, export_has_every_line_in_order_with_the_password_hidden)
{
    trunk(7, domain_a, "carrier");
    tbl_trunks.set(7, c::reg_pass, str("s3cret"), save::later);
    tbl_trunks.set(7, c::codecs, str("0 8 18"), save::later);
    tbl_trunks.set(7, c::other_headers, str("X-A: 1\r\nX-B: \\2"), save::later);
    coline(3, 7, "", 50, "line1");
    coline(5, 7, "in", 51, "line2");
    coline(4, 7, "out", 0, "");  // no account: left out
    coline(6, 8, "", 52, "elsewhere");

    const std::string text = to_std(export_trunk_text(admin, 7));
    const std::vector<std::string> lines = split_crlf(text);
    ASSERT_EQ(lines.size(), 83u) << text;
    EXPECT_EQ(lines[0], "# Trunk 7 in domain a.example");
    for (size_t i = 0; i < std::size(text_keys); i++) {
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.substr(0, line.find(':')), text_keys[i]) << i + 1;
    }
    EXPECT_EQ(lines[1], "Name: carrier");
    EXPECT_EQ(lines[2], "Type: ");
    EXPECT_EQ(lines[3], "RegPass: ********");
    EXPECT_EQ(lines[19], "OtherHeaders: X-A: 1\\r\\nX-B: \\\\2");
    EXPECT_EQ(lines[58], "Codecs: 0 8 18");
    EXPECT_EQ(lines[82], "Colines: line1 line2:in");
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("urn:uuid"), std::string::npos);

    // An empty password is masked just the same; a missing trunk, or one
    // the session may not read, gives nothing.
    trunk(9, domain_b, "theirs");
    EXPECT_EQ(split_crlf(to_std(export_trunk_text(admin, 9)))[3], "RegPass: ********");
    EXPECT_EQ(export_trunk_text(tenant, 9), str());
    EXPECT_EQ(export_trunk_text(admin, 99), str());
    EXPECT_NE(export_trunk_text(tenant, 7), str());
}

TEST_F(trunk_text, round_trip_leaves_the_row_file_byte_for_byte)
{
    trunk(12, domain_a, "carrier");
    fill(12);
    coline(3, 12, "in", 50, "line1");
    tbl_trunks.save_row(12, false);
    const std::string before = row_file(12);
    ASSERT_FALSE(before.empty());
    const std::map<str, str> cells_before = cells(12);
    commands();

    const str text = export_trunk_text(tenant, 12);
    write_trunk_settings(12, text, tenant);

    EXPECT_EQ(row_file(12), before);
    EXPECT_EQ(cells(12), cells_before);
    EXPECT_EQ(setup_commands(), 1);
    EXPECT_EQ(trunk_colines_seen.count, 1);
    EXPECT_EQ(trunk_colines_seen.list, str("line1:in"));
    EXPECT_EQ(export_trunk_text(tenant, 12), text);
}

TEST_F(trunk_text, import_into_another_trunk_copies_all_but_name_nat_and_password)
{
    trunk(12, domain_a, "source");
    fill(12);
    trunk(13, domain_a, "target");
    tbl_trunks.set(13, c::reg_pass, str("own"), save::later);
    tbl_trunks.set(13, c::behind_nat, str("false"), save::later);
    tbl_trunks.save_row(13, false);
    commands();

    // The domain's administrator copies every column but "global": a trunk
    // offered to every domain is the system administrator's to make.
    write_trunk_settings(13, export_trunk_text(tenant, 12), tenant);
    EXPECT_EQ(cell(13, c::global), "");
    EXPECT_EQ(cell(13, c::reg_account), cell(12, c::reg_account));
    commands();
    write_trunk_settings(13, export_trunk_text(tenant, 12), admin);
    for (const str* column : copied_columns)
        EXPECT_EQ(cell(13, *column), cell(12, *column)) << to_std(*column);
    EXPECT_EQ(cell(13, c::name), "target");
    EXPECT_EQ(cell(13, c::behind_nat), "false");
    EXPECT_EQ(cell(13, c::reg_pass), "own");
    EXPECT_EQ(cell(13, c::status), "");
    EXPECT_EQ(cell(13, c::pcap), "");
    EXPECT_FALSE(tbl_trunks.is_dirty(13));
    EXPECT_EQ(setup_commands(), 1);
}

TEST_F(trunk_text, import_lines)
{
    trunk(7, domain_a, "carrier");
    trunk(8, domain_a, "other");
    tbl_trunks.set(7, c::require, str("100rel"), save::later);
    tbl_trunks.set(7, c::reg_pass, str("old"), save::later);
    tbl_trunks.set(7, c::behind_nat, str("false"), save::later);
    struct {
        const char* text;
        const str& column;
        const char* expected;
    } cases[] = {
        {"CODECS: 0 8", c::codecs, "0 8"},
        {"codecs:9", c::codecs, "9"},
        {"  Codecs  :  \t18 0 \r", c::codecs, "18 0"},
        {"::Codecs: 3", c::codecs, "3"},
        {"Require", c::require, ""},
        {"Stir: {\"a\":1}", c::stir, "{\"a\":1}"},
        {"OtherHeaders: X-A: 1\\r\\nX-B: 2", c::other_headers, "X-A: 1\r\nX-B: 2"},
        {"Code: a\\\\b\\x", c::code, "a\\b\\x"},
        {"RegPass: ********", c::reg_pass, "old"},
        {"RegPass: new", c::reg_pass, "new"},
        {"BehindNat: true", c::behind_nat, "false"},
        {"behind_nat: true", c::behind_nat, "true"},
        {"Name: renamed", c::name, "carrier"},
        {"tname: renamed", c::name, "renamed"},
        {"tname: other", c::name, "renamed"},      // another trunk's name
        {"tname: bad:name", c::name, "renamed"},   // not a name
        {"# Codecs: 1", c::codecs, "3"},
        {"Unknown: 1", c::codecs, "3"},
        {"uuid: urn:uuid:0", c::uuid, "urn:uuid:5f0b8c2e-2d7a-4c1e-9a3b-0c1d2e3f4a5b"},
        {"domain: 3", c::domain, "2"},
    };
    for (const auto& t : cases) {
        write_trunk_settings(7, str(t.text), tenant);
        EXPECT_EQ(cell(7, t.column), t.expected) << t.text;
    }
    // Several lines, LF or CR LF, the last without an end; later lines win.
    write_trunk_settings(7, str("Codecs: 1\nDtmfMode: rfc\r\nCodecs: 2\r\nExpires: 600"), tenant);
    EXPECT_EQ(cell(7, c::codecs), "2");
    EXPECT_EQ(cell(7, c::dtmf_mode), "rfc");
    EXPECT_EQ(cell(7, c::expires), "600");
    EXPECT_EQ(trunk_colines_seen.count, 0);  // no Colines line: the lines stay
}

TEST_F(trunk_text, colines_line_and_refusals)
{
    trunk(7, domain_a, "carrier");
    write_trunk_settings(7, str("Colines: a b:in"), tenant);
    EXPECT_EQ(trunk_colines_seen.count, 1);
    EXPECT_EQ(trunk_colines_seen.trunk, 7);
    EXPECT_EQ(trunk_colines_seen.list, str("a b:in"));
    write_trunk_settings(7, str("Codecs: 1\r\nColines:\r\n"), tenant);
    EXPECT_EQ(trunk_colines_seen.count, 2);
    EXPECT_EQ(trunk_colines_seen.list, str());

    // Another domain's session and a missing trunk change nothing.
    commands();
    web_session stranger = session(web_level_domain, domain_b);
    write_trunk_settings(7, str("Codecs: 5\r\nColines: x"), stranger);
    EXPECT_EQ(cell(7, c::codecs), "1");
    EXPECT_EQ(to_std(stranger.value(str("no_permission"))), "true");
    write_trunk_settings(99, str("Codecs: 5\r\nColines: x"), tenant);
    EXPECT_FALSE(tbl_trunks.row_exists(99));
    EXPECT_EQ(trunk_colines_seen.count, 2);
    EXPECT_EQ(setup_commands(), 0);
}

// An imported list makes the trunk's CO lines match it: a named line stays
// and takes its new type, an unnamed one goes with its account, a new name
// gets a line and a "colines" account; an empty list removes them all.
TEST_F(trunk_text, imported_colines_become_the_trunks_lines)
{
    trunk(7, domain_a, "carrier");
    coline(2, 7, "out", 61, "alpha");
    coline(9, 7, "", 60, "zeta");
    write_trunk_settings(7, str("Colines: beta:in alpha"), tenant);
    EXPECT_EQ(to_std(colines_of(7)), "alpha beta:in");
    EXPECT_TRUE(tbl_colines.row_exists(2));
    EXPECT_FALSE(tbl_colines.row_exists(9));
    EXPECT_FALSE(tbl_users.row_exists(60));
    const resultset lines = tbl_colines.find_all(col::colines::trunk, str("7"));
    ASSERT_EQ(lines.size(), 2u);
    for (int line : lines) {
        if (line == 2)
            continue;
        const resultset accounts = tbl_users.find_all(col::users::id, str(line, 0));
        ASSERT_EQ(accounts.size(), 1u);
        EXPECT_EQ(to_std(tbl_users.get(*accounts.begin(), col::users::type)), "colines");
        EXPECT_EQ(get_account_domain(*accounts.begin()), domain_a);
    }

    // Words are taken whole: "alpha:x" names alpha a second time, whose
    // account exists, so its creation fails and stops the rest.
    write_trunk_settings(7, str("Colines: gamma alpha:x alpha beta:in"), tenant);
    EXPECT_EQ(to_std(colines_of(7)), "alpha beta:in");
    EXPECT_EQ(to_std(tbl_colines.get(2, col::colines::type)), "");

    write_trunk_settings(7, str("Colines:"), tenant);
    EXPECT_EQ(to_std(colines_of(7)), "");
    EXPECT_TRUE(tbl_colines.find_all(col::colines::trunk, str("7")).is_empty());
    EXPECT_FALSE(tbl_users.row_exists(61));
}

TEST_F(trunk_text, escaping_round_trips)
{
    struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"plain: text", "plain: text"},
        {"a\r\nb", "a\\r\\nb"},
        {"\n", "\\n"},
        {"back\\slash\\", "back\\\\slash\\\\"},
        {"\\n is not a line end", "\\\\n is not a line end"},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(to_std(escape_trunk_value(str(t.value))), t.escaped) << t.value;
        EXPECT_EQ(to_std(unescape_trunk_value(str(t.escaped))), t.value) << t.escaped;
    }
    // What was typed by hand after a backslash stays as it is.
    EXPECT_EQ(to_std(unescape_trunk_value(str("C:\\dir\\x\\"))), "C:\\dir\\x\\");
}

TEST_F(trunk_text, colines_list_text)
{
    coline(9, 7, "", 60, "zeta");
    coline(2, 7, "out", 61, "alpha");
    coline(5, 7, "", 0, "");
    coline(3, 8, "", 62, "other");
    EXPECT_EQ(to_std(colines_of(7)), "alpha:out zeta");
    EXPECT_EQ(to_std(colines_of(8)), "other");
    EXPECT_EQ(to_std(colines_of(1)), "");
    // An account of another type that names the row does not count.
    tbl_users.set(61, col::users::type, str("extensions"), save::later);
    EXPECT_EQ(to_std(colines_of(7)), "zeta");
}

}  // namespace
