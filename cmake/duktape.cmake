# The script host's JavaScript engine: Duktape built from the one-file
# source that Debian's duktape-dev ships, with the program's copy of its
# configuration (src/script/duktape/duk_config.h), in which the interrupt
# counter and the execution time-out check are turned on (Debian's copy
# turns both off, and its libduktape.so is built without them).
#
# duktape.h includes "duk_config.h" from its own folder first, so the
# source, its header and the copied configuration are put side by side in
# the build tree; every user of <duktape.h> includes it from there.
set(PBX_DUKTAPE_SOURCE /usr/share/duktape CACHE PATH "Folder of Debian's Duktape one-file source (duktape-dev)")
if(NOT EXISTS ${PBX_DUKTAPE_SOURCE}/duktape.c OR NOT EXISTS ${PBX_DUKTAPE_SOURCE}/duktape.h)
  message(FATAL_ERROR "The script host builds Duktape from ${PBX_DUKTAPE_SOURCE}/duktape.c, which is missing. "
    "Install the Debian package duktape-dev (`make run` and `make test` install it).")
endif()
set(pbx_duktape_dir ${CMAKE_BINARY_DIR}/duktape)
configure_file(${PBX_DUKTAPE_SOURCE}/duktape.c ${pbx_duktape_dir}/duktape.c COPYONLY)
configure_file(${PBX_DUKTAPE_SOURCE}/duktape.h ${pbx_duktape_dir}/duktape.h COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/script/duktape/duk_config.h ${pbx_duktape_dir}/duk_config.h COPYONLY)

add_library(pbx_duktape STATIC ${pbx_duktape_dir}/duktape.c)
set_source_files_properties(${pbx_duktape_dir}/duktape.c PROPERTIES LANGUAGE C)
# Before the system's include folder, which holds Debian's configuration.
target_include_directories(pbx_duktape BEFORE PUBLIC ${pbx_duktape_dir})
# Third-party code, kept as shipped: its warnings are not ours to mend.
target_compile_options(pbx_duktape PRIVATE -w)
target_link_libraries(pbx_duktape PUBLIC m)
