# Run by cpack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS): the compiler's
# note of its own version (.comment) leaves the binaries, as Debian's dh_strip removes it.
find_program(OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE files LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${OBJCOPY} --remove-section=.comment ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
