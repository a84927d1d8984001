# The source folders, lowest layer first. Each folder is one static library,
# pbx_<folder>, linking the folders below it. A call upward (a seam to a later
# subsystem) is resolved at the final link, where pbx_all rescans the group.
set(PBX_LAYERS
  core db system net crypto tls sip server media pbx web services script)

set(below "")
foreach(folder IN LISTS PBX_LAYERS)
  pbx_library(${folder} ${below})
  list(PREPEND below pbx_${folder})
endforeach()

# Everything, for the program, the tests and the benchmarks.
list(TRANSFORM PBX_LAYERS PREPEND pbx_ OUTPUT_VARIABLE all_libs)
list(JOIN all_libs "," all_csv)
add_library(pbx_all INTERFACE)
target_link_libraries(pbx_all INTERFACE "$<LINK_GROUP:RESCAN,${all_csv}>" Threads::Threads)
target_include_directories(pbx_all INTERFACE ${CMAKE_SOURCE_DIR}/src)
