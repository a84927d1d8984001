#pragma once
// Reads a JSON text with jq, the independent parser the tests hold our JSON
// against.
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

// jq's compact output of the filter over the text (lines joined by "\n",
// no final newline); "" when jq refuses the text. The text goes through a
// file of the calling process in the current folder.
inline std::string jq_output(const std::string& json, const std::string& filter = ".")
{
    static int serial = 0;
    const std::string path = "jq_input_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".json";
    std::ofstream(path, std::ios::binary) << json;
    const std::string command = "jq -c '" + filter + "' " + path + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string result;
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        result.append(buffer, n);
    const int status = p ? pclose(p) : -1;
    std::remove(path.c_str());
    if (status != 0)
        return "";
    while (!result.empty() && result.back() == '\n')
        result.pop_back();
    return result;
}
