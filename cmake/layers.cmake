# The source folders, lowest layer first: this list is the layer order (the
# README's Layout section describes it). Each folder is one static library,
# pbx_<folder>, linking the folders below it. The calls that still run up
# the order are resolved at the final link, where pbx_all rescans the group;
# the test layer_order (tools/layer_check.py) fails when a folder pair has
# more of them than PBX_LAYER_UPWARD_LIMITS at the end of this file records,
# so that they can only become fewer: a change that removes some lowers the
# limits with `tools/layer_check.py build --record`.
#
# The order is that of what uses what as an interface: crypto has no use for
# the tables, db none for the settings; tls needs no socket; sip and the
# server half drive media's call ports (media's calls up are its events for
# the server half and its ports' SIP requests); the web interfaces call the
# services; the script
# host calls the call logic and the web interfaces, whose calls into it are
# events. An order chosen only by the count (`tools/layer_check.py build
# --order` finds it) would put the script host below the call logic and
# system above net, making the script host's calls and the lower layers'
# reads of the settings and threads count as calls up instead of those
# events, which are to become hooks the higher layer installs.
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
  system/threads.h pbx/accounts.h pbx/account_names.h pbx/account_types.h)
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

# Everything, for the program, the tests and the benchmarks.
list(TRANSFORM PBX_LAYERS PREPEND pbx_ OUTPUT_VARIABLE all_libs)
list(JOIN all_libs "," all_csv)
add_library(pbx_all INTERFACE)
target_link_libraries(pbx_all INTERFACE "$<LINK_GROUP:RESCAN,${all_csv}>" Threads::Threads)
target_include_directories(pbx_all INTERFACE ${CMAKE_SOURCE_DIR}/src)

# The calls up the order per folder pair ("lower>higher=count"), as
# tools/layer_check.py counts them in the default build.
set(PBX_LAYER_UPWARD_LIMITS
  system>net=99)
