#pragma once
// Runs a real program on the machine (base64, xxd, python3, node) with the
// given standard input and gives its standard output. Test use only.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string peer_run(const std::string& command, const std::string& input)
{
    char path[] = "/tmp/pbx_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "mkstemp failed";
    size_t done = 0;
    while (done < input.size()) {
        ssize_t w = write(fd, input.data() + done, input.size() - done);
        if (w <= 0)
            break;
        done += size_t(w);
    }
    close(fd);
    std::string full = "( " + command + " ) < " + path;
    std::string out;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        pclose(pipe);
    }
    unlink(path);
    return out;
}
