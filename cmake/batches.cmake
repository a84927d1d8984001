# Puts sources into unity batches as cmake/test_batches.py groups them: no
# two sources whose own names would meet share a batch. ROOTS are the
# folders the script resolves includes in; each source joins the group
# "<prefix>_<batch>", or compiles alone when the script says so. A failed
# run stops the configure with HINT.
function(pbx_assign_batches prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HINT" "ROOTS;SOURCES")
  execute_process(
    COMMAND ${PBX_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/test_batches.py ${arg_ROOTS} -- ${arg_SOURCES}
    OUTPUT_VARIABLE batches RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake/test_batches.py failed (${result}); ${arg_HINT}")
  endif()
  string(REPLACE "\n" ";" lines "${batches}")
  foreach(line IN LISTS lines)
    if(NOT line)
      continue()
    endif()
    string(REPLACE "\t" ";" parts "${line}")
    list(GET parts 0 source)
    list(GET parts 1 batch)
    if(batch STREQUAL "alone")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${prefix}_${batch}")
    endif()
  endforeach()
endfunction()
