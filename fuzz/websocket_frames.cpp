// Reads arbitrary bytes as the input of a WebSocket connection with
// permessage-deflate, in two chunks split where the first byte says: frames,
// fragments, compressed messages and the commands they carry. Checks that
// the undecoded input and an open fragmented message stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool prepared = false;
    if (!prepared) {
        registry_assign_defaults();
        ctrl_write_registry(setting::max_tcp_length, str("65536"), false);
        prepared = true;
    }
    if (size < 1 || size > 1 << 18)
        return 0;
    ctrl_run_mutex.lock("fuzz_websocket_frames", 1);
    const int64_t id = next_connection_id++;
    tcp_connection& c = connection_map[id];
    c.id = id;
    c.kind = connection_websocket;
    c.compression = std::make_unique<inflate_stream>(65536, 65536);
    c.compression->begin_raw();
    const size_t split = 1 + (data[0] * (size - 1)) / 256;
    c.input = str(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(split - 1));
    websocket_receive(c);
    c.input.append(str(reinterpret_cast<const unsigned char*>(data + split), static_cast<int>(size - split)));
    websocket_receive(c);
    if (c.ws_message.length() > 65536 || c.input.length() > static_cast<int>(size))
        abort();
    connection_map.erase(id);
    ctrl_run_mutex.unlock("fuzz_websocket_frames", 2);
    return 0;
}
