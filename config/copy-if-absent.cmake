# The build settings hold the API key: the copy is readable by its owner alone, whatever the source's mode, and a
# copy left readable by others (made before this rule) is narrowed to its owner too. A new copy is made inside a
# folder only its owner can enter and then renamed into place, so it is never open to others, not even for the
# moment between its writing and its change of mode.
if(NOT EXISTS "${DST}")
  get_filename_component(dst_dir "${DST}" DIRECTORY)
  get_filename_component(dst_name "${DST}" NAME)
  string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef suffix)
  set(private "${dst_dir}/.${dst_name}.tmp-${suffix}")
  file(MAKE_DIRECTORY "${private}")
  file(CHMOD "${private}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  configure_file("${SRC}" "${private}/${dst_name}" COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME "${private}/${dst_name}" "${DST}")
  file(REMOVE_RECURSE "${private}")
else()
  file(CHMOD "${DST}" PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
