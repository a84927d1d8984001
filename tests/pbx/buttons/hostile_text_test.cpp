// Labels, parameters and identities people type cannot add settings to a
// phone's file: every XML writer's output stays well-formed XML (checked by
// xmllint) and every line writer gives exactly its own lines.
#include "buttons_fixture.h"

#include <functional>
#include <sstream>

namespace {

const char* const every_kind[] = {
    "none",    "local",      "default", "private", "attendant", "hunt",     "queue",       "extension",
    "conference", "flag",    "park",    "ivrnode", "coline",    "page",     "intercom",    "vm",
    "speed",   "prefix",     "ldap",    "dnd",     "login",     "redirect", "group",       "cell",
    "url",     "transfer",   "hold",    "mute",    "redial",    "record",   "dtmf",        "minibrowser",
    "fenk",    "yealink",    "grandstream", "vtech", "auerswald", "fanvil", "avaya",
};
const char* const hostile = "x<y>&\"z'\nw\r;a=b,c";

// "number|type|parameter|identity|label|mode" rows: every kind twice, once
// on an existing account and once on hostile text, all with a hostile
// label, numbered by the family's scheme.
std::vector<std::string> every_key(const std::function<std::string(int)>& number, bool raw_vendor_ok)
{
    std::vector<std::string> keys;
    int i = 1;
    for (const char* kind : every_kind)
        for (int pass = 0; pass < 2; pass++) {
            std::string parameter = pass == 0 ? "201" : hostile;
            // The Auerswald vendor key's parameter is the key's XML itself.
            if (std::string(kind) == "auerswald")
                parameter = raw_vendor_ok ? "<key/>" : "";
            keys.push_back(number(i) + "|" + kind + "|" + parameter + "|" + (pass ? hostile : "1") + "|" +
                           (pass ? hostile : "") + "|" + std::to_string(1 + i % 8));
            i++;
        }
    return keys;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

// The key documents carry the hostile texts as JSON strings.
TEST_F(buttons_test, xml_writers_stay_well_formed)
{
    const struct {
        const char* name;
        std::function<std::string(int)> number;
        std::function<str()> write;
        const char* open;
        const char* close;
    } writers[] = {
        {"spa", [](int i) { return std::to_string(i) + (i % 3 ? "" : "-2"); },
         [&] { return write_spa_keys(phone_account, str(mac)); }, "<r>", "</r>"},
        {"auerswald", [](int i) { return std::string(i % 2 ? "keys " : "module1 ") + std::to_string(i); },
         [&] { return write_auerswald_keys(phone_account, str(mac)); }, "<r>", "</r>"},
        {"ale", [](int i) { return std::to_string(i) + (i % 3 ? "" : " 2"); },
         [&] { return write_ale_keys(phone_account, str(mac), str("X")); }, "<r>", "</r>"},
        {"htek", [](int i) { return "K" + std::to_string(i) + "," + std::to_string(i * 10); },
         [&] { return write_htek_keys(phone_account, str(mac)); }, "<r>", "</r>"},
        {"fenk", [](int i) { return std::to_string(i); },
         [&] { return write_fenk_keys(phone_account, str(mac), str("http://h\"<>")); }, "<r>", "</r>"},
        {"maxwell", [](int i) { return std::to_string(i); },
         [&] { return write_maxwell_keys(phone_account, str(mac)); }, "<r>", "</r>"},
        {"fanvil2", [](int i) { return "fkey " + std::to_string(i) + " X"; },
         [&] { return write_fanvil2_keys(phone_account, str(mac), str("X"), str("https://h&<")); }, "<r>", "</r>"},
        {"grandstream", [](int i) { return std::to_string(i * 10); },
         [&] { return write_grandstream_keys(phone_account, str(mac)); }, "<r>", "</r>"},
        {"grandstream2", [](int i) { return std::to_string(i); },
         [&] { return write_grandstream2_keys(phone_account, str(mac)); }, "<r>", "</r>"},
        {"panasonic flex", [](int i) { return "Flex" + std::to_string(i); },
         [&] { return write_panasonic_keys(phone_account, str(mac), str("Flex")); }, "<r>", "</r>"},
        {"panasonic kem", [](int i) { return "KEM" + std::to_string(i); },
         [&] { return write_panasonic_keys(phone_account, str(mac), str("KEM")); }, "<r>", "</r>"},
        {"polycom", [](int i) { return std::to_string(i); },
         [&] { return write_polycom_keys(phone_account, str(mac)); }, "<r ", "/>"},
        {"polycom directory", [](int i) { return std::to_string(i); },
         [&] { return write_polycom_adrbook(phone_account, str(mac)); }, "<r>", "</r>"},
    };
    for (const auto& w : writers) {
        keys(every_key(w.number, true));
        const std::string out = text(w.write());
        EXPECT_FALSE(out.empty()) << w.name;
        std::string complaint;
        EXPECT_TRUE(well_formed(std::string(w.open) + out + w.close, complaint)) << w.name << "\n" << complaint << out;
    }
}

TEST_F(buttons_test, xml_writers_skip_keys_whose_number_cannot_be_a_name)
{
    const struct {
        const char* name;
        const char* number;
        std::function<str()> write;
    } writers[] = {
        {"spa", "3\"/><Admin_Passwd_>x", [&] { return write_spa_keys(phone_account, str(mac)); }},
        {"spa blank", "3 4", [&] { return write_spa_keys(phone_account, str(mac)); }},
        {"auerswald", "1x 2", [&] { return write_auerswald_keys(phone_account, str(mac)); }},
        {"ale", "3<", [&] { return write_ale_keys(phone_account, str(mac), str()); }},
        {"htek", "K\",100", [&] { return write_htek_keys(phone_account, str(mac)); }},
        {"maxwell", "5\"", [&] { return write_maxwell_keys(phone_account, str(mac)); }},
        {"fanvil2", "a=b 1 X", [&] { return write_fanvil2_keys(phone_account, str(mac), str("X"), str()); }},
        {"polycom", "1=\"x\" y", [&] { return write_polycom_keys(phone_account, str(mac)); }},
    };
    for (const auto& w : writers) {
        start_log_capture();
        keys({std::string(w.number) + "|extension|201"});
        EXPECT_EQ(text(w.write()), "") << w.name;
        bool logged = false;
        for (const std::string& line : captured_log())
            logged = logged || line.find("its number cannot be a setting name") != std::string::npos;
        EXPECT_TRUE(logged) << w.name;
    }
}

TEST_F(buttons_test, line_writers_give_exactly_their_lines)
{
    const auto count_kinds = [](const std::vector<std::string>& keys, const std::function<bool(const std::string&)>& pick) {
        int n = 0;
        for (const std::string& k : keys) {
            const size_t a = k.find('|');
            const std::string type = k.substr(a + 1, k.find('|', a + 1) - a - 1);
            n += pick(type) ? 1 : 0;
        }
        return n;
    };
    const auto not_local = [](const std::string& t) { return t != "local"; };
    const struct {
        const char* name;
        std::function<std::string(int)> number;
        std::function<str()> write;
        std::function<bool(const std::string&)> counted;  // the kinds that give lines
        int lines_per_key;
        std::function<bool(const std::string&)> line_ok;
    } writers[] = {
        {"yealink", [](int i) { return "linekey." + std::to_string(i); },
         [&] { return write_yealink_keys(phone_account, str(mac), str("T46S")); }, not_local, 6,
         [](const std::string& l) { return l.rfind("linekey.", 0) == 0 && l.find(" = ") != std::string::npos; }},
        {"aastra", [](int i) { return "softkey" + std::to_string(i); },
         [&] { return write_aastra_keys(phone_account, str(mac)); }, not_local, 4,
         [](const std::string& l) { return l.rfind("softkey", 0) == 0 && l.find(": ") != std::string::npos; }},
        {"avaya", [](int i) { return std::to_string(i); },
         [&] { return write_avaya_keys(phone_account, str(mac), str()); },
         [](const std::string& t) { return t == "extension" || t == "speed" || t == "avaya"; }, 1,
         [](const std::string& l) { return l.rfind("SET PHONEKEY \"Key=", 0) == 0 && l.back() == '"'; }},
        {"fanvil1", [](int i) { return "fkey " + std::to_string(i) + " X"; },
         [&] { return write_fanvil1_keys(phone_account, str(mac), str("X")); }, not_local, 3,
         [](const std::string& l) { return l.rfind("fkey", 0) == 0 && l.find(":") != std::string::npos; }},
        {"panasonic UT1X", [](int i) { return "UT1X" + std::to_string(i); },
         [&] { return write_panasonic_keys(phone_account, str(mac), str("UT1X")); },
         [](const std::string& t) { return t != "none"; }, 4,
         [](const std::string& l) {
             size_t quotes = 0;
             for (char c : l)
                 quotes += c == '"';
             return l.rfind("FLEX_BUTTON_", 0) == 0 && quotes == 2 && l.back() == '\r';
         }},
        {"shandong", [](int i) { return std::to_string(i); }, [&] { return write_shandong_keys(phone_account, str(mac)); },
         [](const std::string&) { return true; }, 1,
         [](const std::string& l) { return l.rfind("pb_num", 0) == 0; }},
        {"vtech2", [](int i) { return std::to_string(i); }, [&] { return write_vtech2_keys(phone_account, str(mac)); },
         [](const std::string&) { return true; }, 1,
         [](const std::string& l) { return l.rfind("autodial_settings.cfg.autodial_", 0) == 0; }},
        {"vtech3", [](int i) { return std::to_string(i); }, [&] { return write_vtech3_keys(phone_account, str(mac)); },
         [](const std::string&) { return true; }, 1,
         [](const std::string& l) { return l.rfind("pfk.", 0) == 0 && l.find(".quick_dial = ") != std::string::npos; }},
        {"vtech", [](int i) { return std::to_string(i); }, [&] { return write_vtech_keys(phone_account, str(mac)); },
         [](const std::string&) { return false; }, 0,
         [](const std::string& l) { return l.rfind("pfk.", 0) == 0 && l.find(" = ") != std::string::npos; }},
    };
    for (const auto& w : writers) {
        const std::vector<std::string> list = every_key(w.number, false);
        keys(list);
        int written = 0;
        for (const std::string& line : lines_of(text(w.write()))) {
            if (line.empty())
                continue;
            written++;
            EXPECT_TRUE(w.line_ok(line)) << w.name << ": " << line;
        }
        if (w.lines_per_key > 0) {
            EXPECT_EQ(written, w.lines_per_key * count_kinds(list, w.counted)) << w.name;
        }
    }
}
