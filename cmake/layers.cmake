# The source folders, lowest layer first. Each folder is one static library,
# pbx_<folder>, linking the folders below it. A call upward (a seam to a later
# subsystem) is resolved at the final link, where pbx_all rescans the group.
set(PBX_LAYERS
  core db system net crypto tls sip server media pbx web services script)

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
set(pbx_pch_web web/connection/tcp_connection.h)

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
