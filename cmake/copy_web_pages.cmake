# Copies the web interface's files of SOURCE (data/web: pages, styles,
# scripts, images, the dictionary) into the program data folder DATA,
# keeping their folders. The files copied by the run before, listed in
# LIST, go first, so that a page taken off the folder does not linger.
# Each image named in PNGS (a list of "<name>:<size>") is also written as
# a PNG of that many pixels square, made from its SVG by RSVG
# (rsvg-convert), for the phones and mail readers that show no SVG.
#
#   cmake -DSOURCE=<folder> -DDATA=<folder> -DLIST=<file> -DRSVG=<program> -DPNGS=<list> -P copy_web_pages.cmake
if(EXISTS "${LIST}")
  file(STRINGS "${LIST}" old_files)
  foreach(old IN LISTS old_files)
    file(REMOVE "${DATA}/${old}")
  endforeach()
endif()
file(GLOB_RECURSE pages RELATIVE "${SOURCE}" "${SOURCE}/*")
set(copied "")
foreach(page IN LISTS pages)
  get_filename_component(folder "${DATA}/${page}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}/${page}" "${DATA}/${page}")
  string(APPEND copied "${page}\n")
endforeach()
string(REPLACE "," ";" png_list "${PNGS}")
foreach(item IN LISTS png_list)
  string(REPLACE ":" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 size)
  execute_process(COMMAND "${RSVG}" -w ${size} -h ${size} -o "${DATA}/img/${name}.png" "${SOURCE}/img/${name}.svg"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "rsvg-convert could not make img/${name}.png from img/${name}.svg")
  endif()
  string(APPEND copied "img/${name}.png\n")
endforeach()
file(WRITE "${LIST}" "${copied}")
