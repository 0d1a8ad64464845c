# The build settings hold the API key: the copy is readable by its owner alone, whatever the source's mode, and a
# copy left readable by others (made before this rule) is narrowed to its owner too.
if(NOT EXISTS "${DST}")
  configure_file("${SRC}" "${DST}" COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
else()
  file(CHMOD "${DST}" PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
