# Installing q and q-history, their manual pages and shell files; the Debian package and the
# release tarball made from that install.
include(GNUInstallDirs)
# Installs of component q (the tests', the package's) write install_manifest_q.txt, so the
# manifest of the user's own install stays as it was, ready for an uninstall.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME q)
install(TARGETS q q-history RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# qq, qp and qqp are relative links to q, and their manual pages links to q.1. The links are
# made in the build folder and installed from there, so that every install copies them as links.
# The pages are installed as written (man reads them so everywhere); the Debian package holds
# them compressed (cmake/cpack_debian.cmake).
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(name qq qp qqp)
  file(CREATE_LINK q ${PROJECT_BINARY_DIR}/${name} SYMBOLIC)
  file(CREATE_LINK q.1 ${PROJECT_BINARY_DIR}/man/${name}.1 SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
file(GLOB q_manual_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
install(FILES ${q_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/shell/q.bash ${PROJECT_SOURCE_DIR}/shell/q.zsh ${PROJECT_SOURCE_DIR}/shell/q.fish
        ${PROJECT_SOURCE_DIR}/shell/q-recorder.zsh ${PROJECT_SOURCE_DIR}/shell/q-recorder.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/q)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# A whole install (no --component, as the README's) lists its files, relative to the prefix, in
# share/q/installed-files, so that it can be removed without the build folder.
install(CODE [[
  if(NOT CMAKE_INSTALL_COMPONENT)
    set(q_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(q_list "share/q/installed-files")
    set(q_listed "")
    # A relative prefix (--prefix DIR) names a folder below the one the install runs in.
    get_filename_component(q_root "${q_root}" ABSOLUTE BASE_DIR "$ENV{PWD}")
    foreach(q_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      get_filename_component(q_file "${q_file}" ABSOLUTE BASE_DIR "$ENV{PWD}")
      file(RELATIVE_PATH q_file "${q_root}" "${q_file}")
      string(APPEND q_listed "${q_file}
")
    endforeach()
    file(WRITE "${q_root}/${q_list}" "${q_listed}${q_list}
")
    message(STATUS "Installing: ${q_root}/${q_list}")
  endif()
]])

# `cpack -G DEB` in the build folder makes a Debian package, q-rerun (Debian's package names
# have two letters at least), that installs the same under /usr, laid out as Debian's policy
# asks (cmake/cpack_debian.cmake); `cpack` alone makes the release tarball too
# (cmake/cpack_project.cmake).
set(Q_PACKAGE_MAINTAINER "q maintainers <maintainers@users.noreply.c-seed-fe2621a5.example>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME q-rerun)
set(CPACK_PACKAGE_CONTACT "${Q_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 79 columns: the control file indents each by one.
set(CPACK_PACKAGE_DESCRIPTION
    "q takes an earlier command from a history file that your shell writes and runs\n"
    "it again, chosen by words it contains, rewritten with old:new arguments, or\n"
    "edited column by column under the names qq and qqp. Under the name qp it\n"
    "prints the command instead. Files for bash, zsh and fish record your commands.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(Q_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(Q_LINK_STATIC)
  # A program linked statically needs no library.
elseif(Q_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc[+][+]")
  # Without dpkg-dev the libraries are named by hand, without versions.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libc++1, libc++abi1")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};q;q;/")
# The package's changelog.gz is CHANGELOG, in Debian's format: a release adds its entry at the
# top, with the version of project() above, and a package whose newest entry names another
# version is not made.
set(CPACK_Q_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_Q_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_Q_LINK_STATIC ${Q_LINK_STATIC})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_debian.cmake)

# The release tarball q-VERSION-linux-ARCH.tar.gz: a static q, unpacked into any prefix. On
# x86-64 with musl-tools it holds the musl build, made by cpack in the folder musl/ here; else
# this build's q, where that is linked statically. A sanitized build makes none.
set(CPACK_GENERATOR DEB)
include(cmake/musl_specs.cmake)
if(Q_SANITIZE)
  # No tarball.
elseif(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64"
       AND NOT Q_WITHOUT_CXX_RUNTIME AND EXISTS ${Q_MUSL_SPECS})
  set(CPACK_Q_MUSL_BUILD_DIR ${PROJECT_BINARY_DIR}/musl)
  set(CPACK_Q_MUSL_SPECS ${Q_MUSL_SPECS})
  list(APPEND CPACK_GENERATOR TGZ)
elseif(Q_LINK_STATIC)
  list(APPEND CPACK_GENERATOR TGZ)
endif()
string(REPLACE "amd64" "x86_64" CPACK_Q_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
string(REPLACE "arm64" "aarch64" CPACK_Q_ARCH "${CPACK_Q_ARCH}")
string(TOLOWER "${CPACK_Q_ARCH}" CPACK_Q_ARCH)
set(CPACK_Q_CMAKE ${CMAKE_COMMAND})
set(CPACK_Q_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
# SHA256SUMS beside the packages.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_checksums.cmake)
include(CPack)

