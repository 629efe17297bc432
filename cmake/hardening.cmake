# The hardening Debian's own package builds use (dpkg-buildflags on Debian 12, with
# hardening=+all), so that the package's binaries are built as Debian would build them:
# a stack protector on every function with arrays or addresses taken, format strings checked,
# the C library's checked variants of memcpy, read and the like, position-independent
# executables, and the relocations made read-only once all are bound at start.
option(S3TIMER_HARDEN "Build with Debian's hardening flags" ON)
if(NOT S3TIMER_HARDEN)
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
# The checked variants need the optimiser (glibc warns without it), and AddressSanitizer does
# their checking and more under the sanitizers. A value the caller sets in the flags wins.
if(NOT S3TIMER_SANITIZE AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# Debian's compilers make position-independent executables already; saying so keeps it true
# for others. Shared libraries (a test's preloaded fault library) are -fPIC by CMake's own rule.
set(type $<TARGET_PROPERTY:TYPE>)
add_compile_options(
  $<$<NOT:$<OR:$<STREQUAL:${type},SHARED_LIBRARY>,$<STREQUAL:${type},MODULE_LIBRARY>>>:-fPIE>)
add_link_options($<$<STREQUAL:${type},EXECUTABLE>:-pie> -Wl,-z,relro -Wl,-z,now)
unset(type)
