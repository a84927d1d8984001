// Each family's key text, byte for byte, for the cases that set its
// syntax apart; the phone's keys come from its own "macs" list.
#include "buttons_fixture.h"

namespace {

enum class family {
    spa, auerswald, yealink, yealink_t38g, avaya, ale, aastra, vtech, vtech2, vtech3, shandong, htek, fenk, maxwell,
    fanvil2, fanvil1, grandstream, grandstream2, panasonic_ut1x, panasonic_flex, panasonic_kem, panasonic_all,
    polycom, polycom_adrbook,
};

str run(family f, int account, const str& mac)
{
    switch (f) {
    case family::spa: return write_spa_keys(account, mac);
    case family::auerswald: return write_auerswald_keys(account, mac);
    case family::yealink: return write_yealink_keys(account, mac, str("T46S"));
    case family::yealink_t38g: return write_yealink_keys(account, mac, str("T38G"));
    case family::avaya: return write_avaya_keys(account, mac, str("J179"));
    case family::ale: return write_ale_keys(account, mac, str("M7"));
    case family::aastra: return write_aastra_keys(account, mac);
    case family::vtech: return write_vtech_keys(account, mac);
    case family::vtech2: return write_vtech2_keys(account, mac);
    case family::vtech3: return write_vtech3_keys(account, mac);
    case family::shandong: return write_shandong_keys(account, mac);
    case family::htek: return write_htek_keys(account, mac);
    case family::fenk: return write_fenk_keys(account, mac, str("http://prov.example.com"));
    case family::maxwell: return write_maxwell_keys(account, mac);
    case family::fanvil2: return write_fanvil2_keys(account, mac, str("X"), str("https://H"));
    case family::fanvil1: return write_fanvil1_keys(account, mac, str("X"));
    case family::grandstream: return write_grandstream_keys(account, mac);
    case family::grandstream2: return write_grandstream2_keys(account, mac);
    case family::panasonic_ut1x: return write_panasonic_keys(account, mac, str("UT1X"));
    case family::panasonic_flex: return write_panasonic_keys(account, mac, str("Flex"));
    case family::panasonic_kem: return write_panasonic_keys(account, mac, str("KEM"));
    case family::panasonic_all: return write_panasonic_keys(account, mac, str());
    case family::polycom: return write_polycom_keys(account, mac);
    case family::polycom_adrbook: return write_polycom_adrbook(account, mac);
    }
    ADD_FAILURE() << "no such family";
    return str();
}

struct golden {
    const char* name;
    family writer;
    std::vector<std::string> keys;  // "number|type|parameter|identity|label|mode|pickup"
    std::string text;
};

const golden cases[] = {
    // SPA
    {"spa busy lamp, speed dial, group pickup, line, local",
     family::spa,
     {"3|extension|201", "4|speed|5551234||Pizza", "5|group", "1|private", "6|local"},
     "<Extension_3_ ua=\"na\">Disabled</Extension_3_>\n<Short_Name_3_ ua=\"na\">201 Jane Doe</Short_Name_3_>\n"
     "<Share_Call_Appearance_3_ ua=\"na\">private</Share_Call_Appearance_3_>\n"
     "<Extended_Function_3_ ua=\"na\">fnc=blf+cp+sd;sub=201@$PROXY;ext=201@$PROXY</Extended_Function_3_>\n\n"
     "<Extension_4_ ua=\"na\">Disabled</Extension_4_>\n<Short_Name_4_ ua=\"na\">Pizza</Short_Name_4_>\n"
     "<Share_Call_Appearance_4_ ua=\"na\">private</Share_Call_Appearance_4_>\n"
     "<Extended_Function_4_ ua=\"na\">fnc=sd;ext=5551234@$PROXY</Extended_Function_4_>\n\n"
     "<Extension_5_ ua=\"na\">Disabled</Extension_5_>\n<Short_Name_5_ ua=\"na\"></Short_Name_5_>\n"
     "<Share_Call_Appearance_5_ ua=\"na\">private</Share_Call_Appearance_5_>\n"
     "<Extended_Function_5_ ua=\"na\">fnc=blf+cp+sd;sub=*87@$PROXY</Extended_Function_5_>\n\n"
     "<Extension_1_ ua=\"na\">1</Extension_1_>\n<Short_Name_1_ ua=\"na\">40 40</Short_Name_1_>\n"
     "<Share_Call_Appearance_1_ ua=\"na\">private</Share_Call_Appearance_1_>\n"
     "<Extended_Function_1_ ua=\"na\"></Extended_Function_1_>\n\n"
     "<Extension_6_ ua=\"na\">Disabled</Extension_6_>\n<Short_Name_6_ ua=\"na\"></Short_Name_6_>\n"
     "<Share_Call_Appearance_6_ ua=\"na\">private</Share_Call_Appearance_6_>\n"
     "<Extended_Function_6_ ua=\"na\"></Extended_Function_6_>\n"},
    {"spa unit key: the label joins the function, escaped; a number that is no name is skipped",
     family::spa,
     {"5-2|extension|201||Sales & Co", "7\"><x|speed|1", "2-1|hold||3|H"},
     "<Unit_2_Key_5_ ua=\"na\">fnc=blf+cp+sd;sub=201@$PROXY;ext=201@$PROXY;nme=Sales &amp; Co</Unit_2_Key_5_>\n\n"
     "<Unit_1_Key_2_ ua=\"na\">;nme=H</Unit_1_Key_2_>\n"},
    // Auerswald
    {"auerswald groups in name order, paging key leaves an empty group, no blank no key",
     family::auerswald,
     {"keys 2|extension|201|2", "mod 1|page|60", "keys 1|private||0|L", "solo|private", "keys 3|auerswald|<key/>",
      "keys 4|local"},
     "<keys>\n"
     "  <key info=\"\" icon=\"@drawable/invite\" keyNumber=\"2\" label=\"201 Jane Doe\">\n"
     "    <templateName>@string/speed_dial_title</templateName>\n"
     "    <keyConfiguration>\n"
     "      <function>\n"
     "        <invocations>\n"
     "          <invocation>\n"
     "            <invite>\n"
     "              <uri>201</uri>\n"
     "              <line>\n"
     "                <id>2</id>\n"
     "              </line>\n"
     "            </invite>\n"
     "          </invocation>\n"
     "        </invocations>\n"
     "        <reactions>\n"
     "          <reaction>\n"
     "            <presence>\n"
     "              <subscribe type=\"dialog\">\n"
     "                <uri>201</uri>\n"
     "                <line>\n"
     "                  <id>2</id>\n"
     "                </line>\n"
     "              </subscribe>\n"
     "            </presence>\n"
     "          </reaction>\n"
     "        </reactions>\n"
     "      </function>\n"
     "    </keyConfiguration>\n"
     "  </key>\n"
     "\n"
     "  <key info=\"\" icon=\"@drawable/line\" keyNumber=\"1\" label=\"L\">\n"
     "    <templateName>@string/line_title</templateName>\n"
     "    <keyConfiguration>\n"
     "      <line>\n"
     "        <id>1</id>\n"
     "      </line>\n"
     "    </keyConfiguration>\n"
     "  </key>\n"
     "\n<key/></keys>\n<mod />"},
    // Yealink
    {"yealink busy lamp, hold, vendor keys, multicast page, local skipped",
     family::yealink,
     {"linekey.3|extension|201|2", "k|hold", "v|yealink|type=13;value=555", "w|yealink|555", "m|page|60||P",
      "l|local"},
     "linekey.3.line = 2\nlinekey.3.value = 201\nlinekey.3.pickup_value = %NULL%\nlinekey.3.type = 16\n"
     "linekey.3.xml_phonebook = %NULL%\nlinekey.3.label = 201 Jane Doe\n\n"
     "k.line = null\nk.value = %NULL%\nk.pickup_value = %NULL%\nk.type = null\nk.xml_phonebook = %NULL%\n"
     "k.label = %NULL%\n\n"
     "v.line = 1\nv.value = 555\nv.pickup_value = %NULL%\nv.type = 13\nv.xml_phonebook = %NULL%\nv.label = %NULL%\n\n"
     "w.line = null\nw.value = 555\nw.pickup_value = %NULL%\nw.type = null\nw.xml_phonebook = %NULL%\n"
     "w.label = %NULL%\n\n"
     "m.line = 1\nm.value = 239.1.2.3:5000\nm.pickup_value = %NULL%\nm.type = 24\nm.xml_phonebook = %NULL%\n"
     "m.label = P\n"},
    {"yealink T38G counts lines from 0; line breaks leave the values",
     family::yealink_t38g,
     {"a|extension|201|2|X\nb.label = evil", "b|speed|1\r\n2||S"},
     "a.line = 1\na.value = 201\na.pickup_value = %NULL%\na.type = 16\na.xml_phonebook = %NULL%\n"
     "a.label = Xb.label = evil\n\n"
     "b.line = 0\nb.value = 12\nb.pickup_value = %NULL%\nb.type = 13\nb.xml_phonebook = %NULL%\nb.label = S\n"},
    // Avaya
    {"avaya extension, speed, vendor; hunt left out; label loses quotes and semicolons",
     family::avaya,
     {"4|extension|201", "5|speed|100||Pi\"z;za", "6|hunt|50", "7|avaya|Type=x;Name=y"},
     "SET PHONEKEY \"Key=4;Type=feature;Name=BLF;Attr1=201@pbx.example.com;Label=201 Jane Doe\"\n\n"
     "SET PHONEKEY \"Key=5;Type=Autodial;Name=autodial;Attr1=100;Label=Pizza\"\n\n"
     "SET PHONEKEY \"Key=7;Type=x;Name=y\"\n"},
    // ALE
    {"ale own key, module key, hold",
     family::ale,
     {"3|extension|201", "3 2|vm|201||V", "4|hold", "5|local"},
     "<setting id=\"PhoneProgKey3Number\" value=\"201\" override=\"true\"/>\n"
     "<setting id=\"PhoneProgKey3Label\" value=\"201 Jane Doe\" override=\"true\"/>\n"
     "<setting id=\"PhoneProgKey3Type\" value=\"59\" override=\"true\"/>\n"
     "<setting id=\"PhoneProgKey3Account\" value=\"1\" override=\"true\"/>\n\n"
     "<setting id=\"Aom2ProgramKey3Number\" value=\"*97201\" override=\"true\"/>\n"
     "<setting id=\"Aom2ProgramKey3Label\" value=\"V\" override=\"true\"/>\n"
     "<setting id=\"Aom2ProgramKey3Type\" value=\"5\" override=\"true\"/>\n"
     "<setting id=\"Aom2ProgramKey3Account\" value=\"1\" override=\"true\"/>\n\n"
     "<setting id=\"PhoneProgKey4Number\" value=\"\" override=\"true\"/>\n"
     "<setting id=\"PhoneProgKey4Label\" value=\"\" override=\"true\"/>\n"
     "<setting id=\"PhoneProgKey4Type\" value=\"0\" override=\"true\"/>\n"
     "<setting id=\"PhoneProgKey4Account\" value=\"1\" override=\"true\"/>\n"},
    // Aastra
    {"aastra busy lamp, hold, group pickup",
     family::aastra,
     {"topsoftkey1|extension|201|2", "k|hold", "g|group|ignored||G"},
     "topsoftkey1 type: blf\ntopsoftkey1 label: 201 Jane Doe\ntopsoftkey1 value: 201\ntopsoftkey1 line: 2\n\n"
     "k type: \nk label: \nk value: \nk line: 1\n\n"
     "g type: blf\ng label: G\ng value: *87\ng line: 1\n"},
    // VTech
    {"vtech line, busy lamp, pages, vendor, local",
     family::vtech,
     {"1|private||1", "4|extension|201", "5|page|60", "6|page|999", "7|vtech|feature=park;value=7", "8|local",
      "9|page|61"},
     "pfk.1.account = 2\npfk.1.feature = line\n\n"
     "pfk.4.account = 1\npfk.4.feature = busy lamp field\npfk.4.blf = 201@pbx.example.com\n\n"
     "pfk.5.account = 1\npfk.5.feature = multicast page\npfk.5.multicast_zone = 1\n\n"
     "pfk.6.account = 1\npfk.6.feature = \n\n"
     "pfk.7.account = 1\npfk.7.feature = park\npfk.7.value = 7\n\n"
     "pfk.8.account = 1\npfk.8.feature = unassigned\n\n"
     "pfk.9.account = 1\npfk.9.feature = busy lamp field\npfk.9.blf = 61@pbx.example.com\n"},
    // Speed-dial lists
    {"vtech2 two lines, no break at the end", family::vtech2, {"1|private|100", "2|extension|200"},
     "autodial_settings.cfg.autodial_1=100\nautodial_settings.cfg.autodial_2=200"},
    {"vtech3", family::vtech3, {"1|speed|100", "2|speed|200"}, "pfk.1.quick_dial = 100\npfk.2.quick_dial = 200"},
    {"shandong", family::shandong, {"1|speed|100", "2|speed|200"}, "pb_num1=100\n\npb_num2=200\n"},
    {"speed-dial list without keys", family::shandong, {}, ""},
    // Htek
    {"htek consecutive and listed parameter numbers, local",
     family::htek,
     {"Key1,100|extension|201|1", "K,1,2,3,4,5,6|speed|100||S", "L,200|local", "M,300|intercom|201||I"},
     "<P100 para=\"Key1.KeyType\">3</P100>\n<P101 para=\"Key1.Value\">201</P101>\n"
     "<P102 para=\"Key1.Label\">201 Jane Doe</P102>\n<P103 para=\"Key1.Account\">0</P103>\n"
     "<P104 para=\"Key1.PickupCode\" />\n\n"
     "<P1 para=\"K.Type\">2</P1>\n<P2 para=\"K.Mode\">0</P2>\n<P3 para=\"K.Value\">100</P3>\n"
     "<P4 para=\"K.Label\">S</P4>\n<P5 para=\"K.Account\">0</P5>\n<P6 para=\"K.PickupCode\" />\n\n"
     "<P200 para=\"L.KeyType\">0</P200>\n<P201 para=\"L.Value\"></P201>\n<P202 para=\"L.Label\"></P202>\n"
     "<P203 para=\"L.Account\">0</P203>\n<P204 para=\"L.PickupCode\" />\n\n"
     "<P300 para=\"M.KeyType\">3</P300>\n<P301 para=\"M.Value\">201</P301>\n<P302 para=\"M.Label\">I</P302>\n"
     "<P303 para=\"M.Account\">0</P303>\n<P304 para=\"M.PickupCode\" />\n"},
    // Fenk
    {"fenk line, local, dnd",
     family::fenk,
     {"1|private", "2|local", "3|dnd"},
     "<fkey idx=\"1\" context=\"active\" label=\"40 40\" perm=\"RW\">line</fkey>\n"
     "<fkey idx=\"3\" context=\"active\" label=\"\" perm=\"RW\">keyevent F_DND</fkey>"},
    {"fenk missing account, escaping, redirect, pages, minibrowser, encoded names",
     family::fenk,
     {"1|speed|1|2|A&B", "2|extension|999", "3|redirect|123||R", "4|redirect|||R", "5|page|61||P", "6|page|60||M",
      "7|minibrowser||||", "8|hunt|a+b||H", "9|vm|201||V", "10|fenk|<x>||F"},
     "<fkey idx=\"1\" context=\"2\" label=\"A&amp;B\" perm=\"RW\">speed 1</fkey>\n\n"
     "<fkey idx=\"3\" context=\"active\" label=\"R\" perm=\"RW\">keyevent F_REDIRECT:123</fkey>\n"
     "<fkey idx=\"4\" context=\"active\" label=\"R\" perm=\"RW\">keyevent F_REDIRECT</fkey>\n"
     "<fkey idx=\"5\" context=\"active\" label=\"P\" perm=\"RW\">blf &lt;sip:61@pbx.example.com;user=phone&gt;|*87</fkey>\n"
     "<fkey idx=\"6\" context=\"active\" label=\"M\" perm=\"RW\">multicast 239.1.2.3:5000</fkey>\n"
     "<fkey idx=\"7\" context=\"active\" label=\"\" perm=\"RW\">url http://prov.example.com/app/fenk</fkey>\n"
     "<fkey idx=\"8\" context=\"active\" label=\"H\" perm=\"RW\">blf &lt;sip:a%2bb@pbx.example.com;user=phone&gt;|*87</fkey>\n"
     "<fkey idx=\"9\" context=\"active\" label=\"V\" perm=\"RW\">blf &lt;sip:%2a97201@pbx.example.com;user=phone&gt;</fkey>\n"
     "<fkey idx=\"10\" context=\"active\" label=\"F\" perm=\"RW\">&lt;x&gt;</fkey>"},
    // Maxwell
    {"maxwell line, busy lamp, park, left-out keys, escaped label",
     family::maxwell,
     {"5|private||2", "6|dnd", "7|extension|999", "8|extension|201", "9|park|77|1|Q\""},
     "<param name=\"PhoneUI.Keys.FunctionKeys.5.Type\" value=\"0\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.5.DisplayName\" value=\"40 40\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.5.Connection\" value=\"1\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.8.Type\" value=\"4\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.8.DisplayName\" value=\"201 Jane Doe\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.8.Connection\" value=\"0\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.8.PhoneNumber\" value=\"201\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.8.CallPickupCode\" value=\"*87|\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.9.Type\" value=\"4\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.9.DisplayName\" value=\"Q&quot;\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.9.Connection\" value=\"0\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.9.PhoneNumber\" value=\"77\"/>\n"
     "<param name=\"PhoneUI.Keys.FunctionKeys.9.CallPickupCode\" value=\"*87\"/>"},
    // Fanvil
    {"fanvil2 selected area, line, park, vendor, minibrowser, missing account",
     family::fanvil2,
     {"DssKey 1 X|private||2|L", "fkey 3 Y|speed|1", "fkey 3|speed|1", "fkey 4 X|park|77||P",
      "fkey 5 X|fanvil|type=5;value=*97;title=VM;=x;x", "fkey 6 X|minibrowser|||B", "fkey 7 X|extension|999||E",
      "fkey 8 X|local"},
     "<DssKey index=\"1\">\n <Type>2</Type>\n <Value>SIP2</Value>\n <Title>L</Title>\n <ICON>Green</ICON>\n</DssKey>\n\n"
     "<fkey index=\"4\">\n <Type>1</Type>\n <Value>77@1/c</Value>\n <Title>P</Title>\n <ICON>Green</ICON>\n</fkey>\n\n"
     "<fkey index=\"5\">\n <Type>5</Type>\n <Value>*97</Value>\n <Title>VM</Title>\n <ICON>Green</ICON>\n</fkey>\n\n"
     "<fkey index=\"6\">\n <Type>21</Type>\n <Value>https://001122334455:s3cret@H/app/fanvil</Value>\n"
     " <Title>B</Title>\n <ICON>Green</ICON>\n</fkey>\n\n"
     "<fkey index=\"7\">\n <Type>0</Type>\n <Value>999</Value>\n <Title>E</Title>\n <ICON>Green</ICON>\n</fkey>\n"},
    {"fanvil1 record, park, colon-free title, missing account",
     family::fanvil1,
     {"P 2 X|record|||Sales: East", "fkey 4 X|park|77||P", "fkey 7 X|extension|999||E", "fkey 8 Y|speed|1"},
     "P2 Type         :3\nP2 Value        :F_REC\nP2 Title        :Sales East\n"
     "fkey4 Type         :1\nfkey4 Value        :77@1/bc*87\nfkey4 Title        :P\n"
     "fkey7 Type         :0\nfkey7 Value        :\nfkey7 Title        :E"},
    // Grandstream P-values
    {"grandstream P numbers, modes, multicast, vendor, group, dnd",
     family::grandstream,
     {"1 2 3 4|extension|201|1||1", "23|extension|201|3|E|2", "|transfer|||T|4", "30|hold||||4",
      "40|page|60||M|1", "44|page|60||M|5", "50|group||||3", "54|group||||2", "60|grandstream|type=22;account=*55=x||G",
      "70|dnd||||1", "80|speed|1||S|9"},
     "<P1>11</P1>\n<P2>0</P2>\n<P3>201 Jane Doe</P3>\n<P4>201</P4>\n"
     "<P23>1</P23>\n<P24>2</P24>\n<P25>E</P25>\n<P26>201</P26>\n"
     "<P0>8</P0>\n<P1>0</P1>\n<P2>T</P2>\n<P3></P3>\n"
     "<P30>-1</P30>\n<P31>0</P31>\n<P32></P32>\n<P33></P33>\n"
     "<P40>23</P40>\n<P41>0</P41>\n<P42>M</P42>\n<P43>239.1.2.3:5000</P43>\n"
     "<P44>1</P44>\n<P45>0</P45>\n<P46>M</P46>\n<P47>239.1.2.3:5000</P47>\n"
     "<P50>11</P50>\n<P51>0</P51>\n<P52></P52>\n<P53>*87</P53>\n"
     "<P54>1</P54>\n<P55>0</P55>\n<P56></P56>\n<P57>*87</P57>\n"
     "<P60>22</P60>\n<P61>0</P61>\n<P62>G</P62>\n<P63>*55</P63>\n"
     "<P70>11</P70>\n<P71>0</P71>\n<P72></P72>\n<P73>*78</P73>\n"
     "<P80>0</P80>\n<P81>0</P81>\n<P82>S</P82>\n<P83>1</P83>"},
    // Grandstream items
    {"grandstream2 line, busy lamp, record, vendor, multicast, none",
     family::grandstream2,
     {"3|private", "4|extension|201", "5|extension|201|1|B", "6|record|||R",
      "7|grandstream|type=Intercom;account=*77;label=Door;lock=1", "8|page|60||M", "9|page|61||N", "10|local",
      "11|hold"},
     "<item name=\"pks.3\">\n  <part name=\"keyMode\">Line</part>\n</item>\n\n"
     "<item name=\"pks.4\">\n  <part name=\"keyMode\">BLF</part>\n  <part name=\"account\">Account1</part>\n"
     "  <part name=\"description\">201 Jane Doe</part>\n  <part name=\"value\">201</part>\n</item>\n\n"
     "<item name=\"pks.5\">\n  <part name=\"keyMode\">BLF</part>\n  <part name=\"account\">Account2</part>\n"
     "  <part name=\"description\">B</part>\n  <part name=\"value\">201</part>\n</item>\n\n"
     "<item name=\"pks.6\">\n  <part name=\"keyMode\">Record</part>\n  <part name=\"account\">Account1</part>\n"
     "  <part name=\"description\">R</part>\n</item>\n\n"
     "<item name=\"pks.7\">\n  <part name=\"keyMode\">Intercom</part>\n  <part name=\"account\">Account1</part>\n"
     "  <part name=\"description\">Door</part>\n  <part name=\"value\">*77</part>\n</item>\n\n"
     "<item name=\"pks.8\">\n  <part name=\"keyMode\">MulticastPaging</part>\n  <part name=\"account\">Account1</part>\n"
     "  <part name=\"description\">M</part>\n  <part name=\"value\">239.1.2.3:5000</part>\n</item>\n\n"
     "<item name=\"pks.9\">\n  <part name=\"keyMode\">BLF</part>\n  <part name=\"account\">Account1</part>\n"
     "  <part name=\"description\">N</part>\n  <part name=\"value\">61</part>\n</item>\n\n"
     "<item name=\"pks.10\">\n  <part name=\"keyMode\">None</part>\n</item>\n\n"
     "<item name=\"pks.11\">\n  <part name=\"keyMode\">None</part>\n</item>\n"},
    // Panasonic
    {"panasonic UT1X one-touch and contact, none writes nothing, other areas left out",
     family::panasonic_ut1x,
     {"UT1X1|speed|555||S", "UT1X2|extension|201||E", "UT1X3|none", "Flex4|speed|1"},
     "FLEX_BUTTON_FACILITY_ACT1=\"X_PANASONIC_IPTEL_ONETOUCH\"\r\nFLEX_BUTTON_FACILITY_ARG1=\"555\"\r\n"
     "FLEX_BUTTON_LABEL1=\"S\"\r\nFLEX_BUTTON_LINE1=\"1\"\r\n\n"
     "FLEX_BUTTON_FACILITY_ACT2=\"X_PANASONIC_IPTEL_CONTACT\"\r\nFLEX_BUTTON_FACILITY_ARG2=\"201\"\r\n"
     "FLEX_BUTTON_LABEL2=\"E\"\r\nFLEX_BUTTON_LINE2=\"1\"\r\n"},
    {"panasonic Flex none, vm on a missing account",
     family::panasonic_flex,
     {"Flex1|none", "Flex2|vm|999|2|V", "KEM5|speed|1"},
     "<Button idx=\"1\">\n  <FLEX_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">0</FLEX_BUTTON_FACILITY_ACT>\n"
     "  <FLEX_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\"></FLEX_BUTTON_FACILITY_ARG>\n"
     "  <FLEX_BUTTON_LABEL perm=\"RW\" access=\"AU\"></FLEX_BUTTON_LABEL>\n"
     "  <FLEX_BUTTON_LINE perm=\"RW\" access=\"AU\">1</FLEX_BUTTON_LINE>\n</Button>\n\n"
     "<Button idx=\"2\">\n  <FLEX_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">2</FLEX_BUTTON_FACILITY_ACT>\n"
     "  <FLEX_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\"></FLEX_BUTTON_FACILITY_ARG>\n"
     "  <FLEX_BUTTON_LABEL perm=\"RW\" access=\"AU\">V</FLEX_BUTTON_LABEL>\n"
     "  <FLEX_BUTTON_LINE perm=\"RW\" access=\"AU\">2</FLEX_BUTTON_LINE>\n</Button>\n"},
    {"panasonic KEM", family::panasonic_kem, {"Flex1|none", "KEM5|vm|201||V"},
     "<Button idx=\"5\">\n  <KEM1_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">2</KEM1_BUTTON_FACILITY_ACT>\n"
     "  <KEM1_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">*97201</KEM1_BUTTON_FACILITY_ARG>\n"
     "  <KEM1_BUTTON_FACILITY_LABEL perm=\"RW\" access=\"AU\">V</KEM1_BUTTON_FACILITY_LABEL>\n"
     "  <KEM1_BUTTON_FACILITY_LINE perm=\"RW\" access=\"AU\">1</KEM1_BUTTON_FACILITY_LINE>\n</Button>\n"},
    {"panasonic empty form selects every key", family::panasonic_all, {"7|group|||G"},
     "<Button idx=\"7\">\n  <KEM1_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">2</KEM1_BUTTON_FACILITY_ACT>\n"
     "  <KEM1_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">*87</KEM1_BUTTON_FACILITY_ARG>\n"
     "  <KEM1_BUTTON_FACILITY_LABEL perm=\"RW\" access=\"AU\">G</KEM1_BUTTON_FACILITY_LABEL>\n"
     "  <KEM1_BUTTON_FACILITY_LINE perm=\"RW\" access=\"AU\">1</KEM1_BUTTON_FACILITY_LINE>\n</Button>\n"},
    // Polycom
    {"polycom without keys gets its first line key", family::polycom, {},
     "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n"},
    {"polycom attendant list before the line keys",
     family::polycom,
     {"1|private", "2|speed|0301 2345||S", "3|extension|201", "4|speed|5||T", "5|none", "6|intercom|201||I"},
     "attendant.resourceList.1.address=\"201\"\nattendant.resourceList.1.label=\"201 Jane Doe\"\n"
     "attendant.resourceList.1.type=\"normal\"\n\n"
     "attendant.resourceList.2.address=\"*90201\"\nattendant.resourceList.2.label=\"I\"\n"
     "attendant.resourceList.2.type=\"normal\"\n"
     "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n\n"
     "lineKey.2.category=\"SpeedDial\"\nlineKey.2.index=\"1\"\n\n"
     "lineKey.3.category=\"BLF\"\n\n"
     "lineKey.4.category=\"SpeedDial\"\nlineKey.4.index=\"2\"\n\n"
     "lineKey.5.category=\"Unassigned\"\n\n"
     "lineKey.6.category=\"BLF\"\n"},
    {"polycom directory of the speed dials", family::polycom_adrbook,
     {"1|private", "2|speed|0301 2345||S", "4|speed|5||T&U"},
     "<item><sd>1</sd><ct>03012345</ct><lb>S</lb></item>\n<item><sd>2</sd><ct>5</ct><lb>T&amp;U</lb></item>"},
};

}  // namespace

TEST_F(buttons_test, writers_render_their_keys_byte_for_byte)
{
    account(27, "hunts", "a+b");
    for (const golden& c : cases) {
        clear_lists();
        tbl_hoots.set(hall, col::hoots::p2p, str("false"), save::later);
        if (c.keys.empty())
            set_phone_buttons(phone, str(), 0);
        else
            keys(c.keys);
        EXPECT_EQ(text(run(c.writer, phone_account, str(mac))), c.text) << c.name;
    }
}

TEST_F(buttons_test, writers_give_nothing_for_a_mac_without_a_row)
{
    keys({"1|private", "2|extension|201", "3|speed|1"});
    for (int f = int(family::spa); f <= int(family::polycom_adrbook); f++) {
        const std::string out = text(run(family(f), phone_account, str("ffffffffffff")));
        if (family(f) == family::polycom)
            EXPECT_EQ(out, "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n");
        else
            EXPECT_EQ(out, "") << f;
    }
}

TEST_F(buttons_test, the_second_multicast_group_of_the_domain_gets_zone_two)
{
    tbl_hoots.set(hall, col::hoots::p2p, str("true"), save::later);
    tbl_hoots.set(hall, col::hoots::mode, str("multicast"), save::later);
    keys({"9|page|61"});
    EXPECT_EQ(text(write_vtech_keys(phone_account, str(mac))),
              "pfk.9.account = 1\npfk.9.feature = multicast page\npfk.9.multicast_zone = 2\n");
}

// A "default" key takes the template's key of the same number before any
// writer sees it; without a template or model defaults it stays a key
// whose kind the writers do not handle.
TEST_F(buttons_test, writers_see_default_keys_resolved)
{
    keys({"k1|default", "k2|default"});
    const int templ = tbl_btmpl.new_row(false);
    set_template_buttons(templ, str("{\"buttons\":[{\"number\":\"k1\",\"type\":\"dnd\",\"label\":\"Quiet\"}]}"));
    tbl_macs.set(phone, col::macs::templ, str(templ, 0), save::later);
    EXPECT_EQ(text(write_aastra_keys(phone_account, str(mac))),
              "k1 type: dnd\nk1 label: Quiet\nk1 value: \nk1 line: 1\n\n"
              "k2 type: \nk2 label: \nk2 value: \nk2 line: 1\n");
    EXPECT_EQ(text(write_fenk_keys(phone_account, str(mac), str("http://h"))),
              "<fkey idx=\"k1\" context=\"active\" label=\"Quiet\" perm=\"RW\">keyevent F_DND</fkey>\n"
              "<fkey idx=\"k2\" context=\"active\" label=\"\" perm=\"RW\">none</fkey>");
}

// One key list of every kind, each on account 201 with its default label.
TEST_F(buttons_test, one_list_of_every_kind)
{
    const char* const kinds[] = {
        "none",  "local", "default",  "private",  "attendant", "hunt",        "queue",   "extension",
        "conference", "flag", "park", "ivrnode", "coline",    "page",        "intercom", "vm",
        "speed", "prefix", "ldap",    "dnd",      "login",     "redirect",    "group",   "cell",
        "url",   "transfer", "hold",  "mute",     "redial",    "record",      "dtmf",    "minibrowser",
        "fenk",  "yealink", "grandstream", "vtech", "auerswald", "fanvil",    "avaya",
    };
    std::vector<std::string> list;
    std::string autodial;
    for (size_t i = 0; i < std::size(kinds); i++) {
        list.push_back(std::to_string(i + 1) + "|" + kinds[i] + "|201");
        autodial += (i ? "\n" : "") + std::string("autodial_settings.cfg.autodial_") + std::to_string(i + 1) + "=201";
    }
    keys(list);
    const auto fkey = [](int idx, const std::string& label, const std::string& content) {
        return "<fkey idx=\"" + std::to_string(idx) + "\" context=\"active\" label=\"" + label + "\" perm=\"RW\">" +
               content + "</fkey>";
    };
    const std::string blf_201 = "blf &lt;sip:201@pbx.example.com;user=phone&gt;|*87";
    const auto code_blf = [](const std::string& user) {
        return "blf &lt;sip:" + user + "@pbx.example.com;user=phone&gt;";
    };
    std::vector<std::string> fenk = {
        fkey(1, "", "none"),
        fkey(3, "", "none"),
        fkey(4, "40 40", "line"),
    };
    for (int i = 5; i <= 14; i++)
        fenk.push_back(fkey(i, "201 Jane Doe", blf_201));
    const std::vector<std::string> rest = {
        fkey(15, "&gt; 201 Jane Doe", code_blf("%2a90201")),
        fkey(16, " 201", code_blf("%2a97201")),
        fkey(17, "201", "speed 201"),
        fkey(18, "", "none"),
        fkey(19, "", "keyevent F_DIRECTORY_SEARCH"),
        fkey(20, "", "keyevent F_DND"),
        fkey(21, " 201 Jane Doe", code_blf("%2a64201")),
        fkey(22, "", "keyevent F_REDIRECT:201"),
        fkey(23, "", code_blf("%2a87")),
        fkey(24, "", code_blf("%2a33")),
        fkey(25, "", "url 201"),
        fkey(26, "", "keyevent F_TRANSFER"),
        fkey(27, "", "keyevent F_HOLD"),
        fkey(28, "", "keyevent F_MUTE"),
        fkey(29, "", "keyevent F_REDIAL"),
        fkey(30, "", "keyevent F_REC"),
        fkey(31, "", "dtmf 201"),
        fkey(32, "", "url http://prov.example.com/app/fenk"),
        fkey(33, "", "201"),
    };
    fenk.insert(fenk.end(), rest.begin(), rest.end());
    for (int i = 34; i <= 39; i++)
        fenk.push_back(fkey(i, "", "none"));
    std::string fenk_text;
    for (size_t i = 0; i < fenk.size(); i++)
        fenk_text += (i ? "\n" : "") + fenk[i];
    EXPECT_EQ(text(write_fenk_keys(phone_account, str(mac), str("http://prov.example.com"))), fenk_text);
    EXPECT_EQ(text(write_avaya_keys(phone_account, str(mac), str("J179"))),
              "SET PHONEKEY \"Key=8;Type=feature;Name=BLF;Attr1=201@pbx.example.com;Label=201 Jane Doe\"\n\n"
              "SET PHONEKEY \"Key=17;Type=Autodial;Name=autodial;Attr1=201;Label=201\"\n\n"
              "SET PHONEKEY \"Key=39;201\"\n");
    EXPECT_EQ(text(write_vtech2_keys(phone_account, str(mac))), autodial);
    EXPECT_EQ(count_private_keys(phone_account, str(mac)), 1);
}
