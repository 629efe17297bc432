# What `cmake --install` puts where, and the Debian package `cpack -G DEB` (or `ninja package`)
# makes of it: s3timer_<version>_<arch>.deb with stripped binaries, and beside it
# s3timer-dbgsym_<version>_<arch>.ddeb with their debug symbols, found by build ID as Debian's
# own -dbgsym packages are (/usr/lib/debug/.build-id/). scripts/package-check.sh checks both,
# lintian included. The files of the package's own (the README a user reads once installed, the
# changelog, the copyright) are in package/.

install(TARGETS s3timer s3timer-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Many clients at once: the client wrapper and the local launcher beside s3timer, and the launch
# files for Slurm and Kubernetes (the Job and the recipe of its image) as examples to copy.
install(PROGRAMS fleet/s3timer-client fleet/s3timer-fleet DESTINATION ${CMAKE_INSTALL_BINDIR})
# Two configurations compared by interleaved runs until the comparison decides.
install(PROGRAMS compare/s3timer-ab DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES fleet/s3timer.sbatch fleet/s3timer-job.yaml fleet/Containerfile
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${S3TIMER_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The tree's README.md is about the source (building, testing, the layout); the installed one
# names only what is installed. Debian's machine-readable copyright file names llhttp's licence
# too: the binary embeds llhttp, built from the sources of node-llhttp (Debian ships no library
# of it).
install(FILES package/README.md package/copyright LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A native package's changelog, compressed as Debian's policy asks (and man-db reads the pages);
# its newest entry must be this version's.
file(STRINGS package/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^s3timer \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "package/changelog: the newest entry (${newest}) is not for "
                      "${PROJECT_VERSION}; add one")
endif()
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/package/changelog
                           > ${changelog_gz}
                   DEPENDS ${PROJECT_SOURCE_DIR}/package/changelog
                   VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Its dependencies are worked out by dpkg-shlibdeps (dpkg-dev) from what the binaries link.
set(S3TIMER_PACKAGE_MAINTAINER "The s3timer developers <maintainers@s3timer.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME s3timer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "s3timer creates a bucket of its own in an S3-compatible object store, times
one hundred calls each of ListBuckets, PutObject, ListObjectsV2, GetObject and
DeleteObject, removes the bucket and writes every call's duration in
nanoseconds as comma-separated text. It is configured by environment
variables alone. s3timer-report summarises, compares and draws its output.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped with their debug symbols moved to the -dbgsym package, which CPack does itself from
# the unstripped files (CPACK_STRIP_FILES would leave it nothing to move).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/package/strip_comment.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/package/finish_dbgsym.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${S3TIMER_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
