# Run by cpack on the files installed for a package, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): for the Debian package, lays them out as Debian's policy asks.
# The manual pages compressed, and their links pointing at the compressed pages; the folder of
# the documentation named after the package, with the licence in the machine-readable copyright
# format and the changelog; the reason for linking statically given to lintian.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(package ${CPACK_PACKAGE_NAME})
set(doc ${root}/share/doc/${package})
find_program(gzip gzip)
if(NOT gzip)
  message(FATAL_ERROR "gzip is needed to compress the package's manual pages and changelog")
endif()

# compressed(FROM TO): TO is FROM compressed, without a name or time in it, so that the same
# file always compresses to the same bytes.
function(compressed from to)
  execute_process(COMMAND ${gzip} -9n -c ${from} OUTPUT_FILE ${to} COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD ${to} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# written(FILE TEXT): FILE holds TEXT, readable by all.
function(written file text)
  file(WRITE ${file} "${text}")
  file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(GLOB pages LIST_DIRECTORIES false ${root}/${CPACK_Q_MANDIR}/man*/*)
foreach(page IN LISTS pages)
  if(page MATCHES "[.]gz$")
    continue()
  endif()
  if(IS_SYMLINK ${page})
    file(READ_SYMLINK ${page} target)
    file(REMOVE ${page})
    file(CREATE_LINK ${target}.gz ${page}.gz SYMBOLIC)
  else()
    compressed(${page} ${page}.gz)
    file(REMOVE ${page})
  endif()
endforeach()

if(NOT EXISTS ${doc})
  file(RENAME ${root}/${CPACK_Q_DOCDIR} ${doc})
endif()

# The newest entry of the changelog names this package and version: a release that forgot to
# add its entry would otherwise ship the last release's changelog as its own.
set(changelog ${CPACK_Q_SOURCE_DIR}/CHANGELOG)
file(READ ${changelog} text)
string(REGEX MATCH "^[^\n]*" heading "${text}")
string(REPLACE "." "[.]" version_pattern "${CPACK_PACKAGE_VERSION}")
if(NOT heading MATCHES "^${package} [(]${version_pattern}[)] ")
  message(FATAL_ERROR "CHANGELOG has no entry for ${package} ${CPACK_PACKAGE_VERSION} at its "
                      "top (${changelog}): ${heading}")
endif()
compressed(${changelog} ${doc}/changelog.gz)

# The copyright file in Debian's machine-readable format, with the licence text of LICENSE, which
# Debian names Expat.
file(READ ${CPACK_Q_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright [(]c[)] ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence that the package's copyright file names")
endif()
set(holders "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: q\n"
  "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holders}\n"
  "License: Expat\n"
  " ${terms}\n")
written(${doc}/copyright "${copyright}")

if(CPACK_Q_LINK_STATIC)
  set(overrides ${root}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  file(CHMOD ${root}/share/lintian ${overrides} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(READ ${CPACK_Q_SOURCE_DIR}/packaging/lintian-overrides text)
  written(${overrides}/${package} "${text}")
endif()
