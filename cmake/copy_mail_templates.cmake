# Copies the mail templates of SOURCE (data/mail) to the top of the program
# data folder DATA: the templates of an earlier run go first, so that one
# taken off the folder does not linger there. The notes for the template's
# writer (HTML comments: what the template is filled with) stay in the
# repository: the mails that people get do not carry them.
#
#   cmake -DSOURCE=<folder> -DDATA=<folder> -P copy_mail_templates.cmake
file(GLOB old_templates "${DATA}/email_*")
if(old_templates)
  file(REMOVE ${old_templates})
endif()
file(GLOB templates "${SOURCE}/email_*")
file(MAKE_DIRECTORY "${DATA}")
foreach(template ${templates})
  get_filename_component(name "${template}" NAME)
  file(READ "${template}" text)
  set(more 1)
  while(more)
    set(more 0)
    string(FIND "${text}" "<!--" open)
    if(NOT open EQUAL -1)
      string(SUBSTRING "${text}" ${open} -1 rest)
      string(FIND "${rest}" "-->" close)
      if(NOT close EQUAL -1)
        math(EXPR after "${close} + 3")
        string(SUBSTRING "${rest}" ${after} -1 tail)
        # The line break after the comment goes with it.
        string(REGEX REPLACE "^\r?\n" "" tail "${tail}")
        string(SUBSTRING "${text}" 0 ${open} head)
        set(text "${head}${tail}")
        set(more 1)
      endif()
    endif()
  endwhile()
  file(WRITE "${DATA}/${name}" "${text}")
endforeach()
