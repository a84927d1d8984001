// Prepares a folder for webui_page_compare.py: the domain 127.0.0.1 with
// extension 1000, a stored page template "bench.htm" of 16 KiB with 200
// "{lng" text tags, the English texts of those tags in "vizori/dict.json"
// (read at the start, as a dictionary the system saved), and "pbx.xml" with
// the SIP UDP port and HTTP on loopback.
//
// Usage: webui_setup FOLDER SIP_UDP_PORT HTTP_PORT
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_folder.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/threads.h"
#include "app/event_hooks.h"

namespace {

constexpr int tag_count = 200;
constexpr size_t page_size = 16 * 1024;

// Markup around the tags, padded to the page size: what a settings page of
// the web interface looks like to the expander.
std::string bench_template()
{
    std::string out = "<html><head><title>{lng title}</title></head><body><form>\n";
    for (int i = 0; i < tag_count - 1; i++)
        out += "<p>{lng item" + std::to_string(i) + "}: <input name=f" + std::to_string(i) + "></p>\n";
    out += "</form>\n<!--";
    while (out.size() + 4 + 15 < page_size)
        out += "padding padding ";
    out.resize(page_size - 4 - 15, ' ');
    out += "-->\n</body></html>\n";
    return out;
}

std::string bench_dictionary()
{
    std::string out = "{\n\"en\":{\n \"bench\":{\n  \"title\":\"Settings & more\"";
    for (int i = 0; i < tag_count - 1; i++)
        out += ",\n  \"item" + std::to_string(i) + "\":\"Setting number " + std::to_string(i) + " <b>\"";
    out += "\n }\n}}";
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER SIP_UDP_PORT HTTP_PORT\n", argv[0]);
        return 2;
    }
    const int sip = std::atoi(argv[2]), http = std::atoi(argv[3]);
    if (sip <= 0 || sip > 65535 || http <= 0 || http > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    if (!enter_bench_folder(argv[1]))
        return 1;
    if (make_bench_domain("127.0.0.1", 1000, 1000) == 0)
        return 1;
    mkdir("vizori", 0700);
    {
        std::ofstream out("vizori/dict.json", std::ios::binary | std::ios::trunc);
        out << bench_dictionary();
        if (!out.good()) {
            std::perror("vizori/dict.json");
            return 1;
        }
    }
    const std::string page = bench_template();
    ctrl_run_mutex.lock("webui_setup", 1);
    const int row = tbl_webpages.new_row(false);
    tbl_webpages.set(row, col::webpages::name, str("bench.htm"), save::later);
    tbl_webpages.set(row, col::webpages::content, str(page.data(), int(page.size())), save::now);
    ctrl_run_mutex.unlock("webui_setup", 2);
    write_bench_settings(sip, settings_element("ip_http_port", "127.0.0.1:" + std::to_string(http)));
    std::printf("template %zu bytes, %d tags\n", page.size(), tag_count);
    return 0;
}
