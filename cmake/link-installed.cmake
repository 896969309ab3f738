# Run by cmake --install once the programs are in place: the installed copy
# of a program under another name (a set's every name of one role) becomes a
# hard link to the first, as the build's folder has them, so that the
# installed programs take the room of one program a role, not one a name.
# ORVEK_INSTALLED_PROGRAMS is the folder, relative to the prefix or absolute.
set(folder "${ORVEK_INSTALLED_PROGRAMS}")
if(NOT IS_ABSOLUTE "${folder}")
  set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
set(folder "$ENV{DESTDIR}${folder}")
file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
list(SORT files)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(SIZE "${file}" size)
  file(SHA256 "${file}" hash)
  set(key "first_${size}_${hash}")
  if(NOT DEFINED ${key})
    set(${key} "${file}")
  elseif(NOT "${file}" STREQUAL "${${key}}")
    file(REMOVE "${file}")
    file(CREATE_LINK "${${key}}" "${file}" COPY_ON_ERROR)
  endif()
endforeach()
