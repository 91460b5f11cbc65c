# Copies the client's data folder beside the programs (cmake -DSRC=... -DDST=... -P).
# setting.ini is replaced only when the shipped one is newer, so that what the client has saved
# into its copy since survives a rebuild; its copy is readable by its owner only, as it holds
# service keys.
file(GLOB_RECURSE entries RELATIVE ${SRC} ${SRC}/*)
foreach(rel IN LISTS entries)
  get_filename_component(sub ${rel} DIRECTORY)
  if(rel STREQUAL "setting.ini")
    if(${SRC}/${rel} IS_NEWER_THAN ${DST}/${rel})
      file(COPY ${SRC}/${rel} DESTINATION ${DST} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
  else()
    file(COPY ${SRC}/${rel} DESTINATION ${DST}/${sub})
  endif()
endforeach()
