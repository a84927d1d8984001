# Copies the mail templates of SOURCE (data/mail) to the top of the program
# data folder DATA: the templates of an earlier run go first, so that one
# taken off the folder does not linger there.
#
#   cmake -DSOURCE=<folder> -DDATA=<folder> -P copy_mail_templates.cmake
file(GLOB old_templates "${DATA}/email_*")
if(old_templates)
  file(REMOVE ${old_templates})
endif()
file(GLOB templates "${SOURCE}/email_*")
file(MAKE_DIRECTORY "${DATA}")
file(COPY ${templates} DESTINATION "${DATA}")
