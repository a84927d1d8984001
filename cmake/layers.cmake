# The source folders, lowest layer first: this list is the layer order (the
# README's Layout section describes it). Each folder is one static library,
# pbx_<folder>, linking only the folders below it, and nothing calls up the
# order: what a lower layer tells or asks a higher one goes through the hooks
# of core/hooks.h, which app/event_hooks.cpp fills at start-up. The test
# layer_order (tools/layer_check.py) fails when a library needs a symbol that
# only a higher one defines (PBX_LAYER_UPWARD_LIMITS at the end of this file
# records none), and the test layer_includes when a source includes a
# higher layer's header (PBX_LAYER_UPWARD_INCLUDE_LIMITS).
#
# The order is that of what uses what as an interface: crypto has no use for
# the tables, db none for the settings; tls needs no socket; sip and the
# server half drive media's call ports, whose events and SIP requests are
# hooks; the web interfaces call the services; the script host calls the
# call logic and the web interfaces, whose questions to it are hooks.
set(PBX_LAYERS
  core crypto db system tls net media sip server pbx services web script app)

# The headers that most sources of a folder and of the folders above it
# include, compiled once per library into its precompiled header (about a
# third of the build's compile time is these headers, parsed again for
# every source). A library's list names only headers of its own folder and
# of those below it, so that a source still cannot use a higher layer
# without including it.
set(pbx_pch_std <algorithm> <atomic> <cstdint> <cstdio> <cstring> <functional> <map> <memory> <set>
  <string> <unordered_map> <utility> <vector>)
set(pbx_pch_core core/clock.h core/format.h core/log.h core/str.h)
# The tables, settings and accounts come in at the call logic, where nearly
# every source uses them; lower folders keep names of their own that clash
# with them (a local table(), random_bytes()).
set(pbx_pch_pbx db/schema.h db/schema_columns.h db/table.h system/registry.h system/settings_table.h
  system/threads.h pbx/account/accounts.h pbx/account/account_names.h pbx/account/account_types.h)
set(pbx_pch_web net/connection/tcp_connection.h)

set(below "")
set(pch_headers ${pbx_pch_std})
foreach(folder IN LISTS PBX_LAYERS)
  foreach(header IN LISTS pbx_pch_${folder})
    list(APPEND pch_headers "${CMAKE_SOURCE_DIR}/src/${header}")
  endforeach()
  pbx_library(${folder} ${below})
  if(PBX_PCH)
    target_precompile_headers(pbx_${folder} PRIVATE ${pch_headers})
  endif()
  list(PREPEND below pbx_${folder})
endforeach()

# Everything, for the program, the tests and the benchmarks: the top layer,
# which brings the ones below it in their order.
list(GET PBX_LAYERS -1 top_layer)
add_library(pbx_all INTERFACE)
target_link_libraries(pbx_all INTERFACE pbx_${top_layer} Threads::Threads)
target_include_directories(pbx_all INTERFACE ${CMAKE_SOURCE_DIR}/src)

# The calls up the order per folder pair ("lower>higher=count"), as
# tools/layer_check.py counts them in the default build.
set(PBX_LAYER_UPWARD_LIMITS)

# The includes of a higher layer's header per folder pair, as
# tools/layer_check.py counts them in the sources (test layer_includes).
set(PBX_LAYER_UPWARD_INCLUDE_LIMITS)
