# Run by cpack after each generator (CPACK_POST_BUILD_SCRIPTS): SHA256SUMS in the output folder,
# in the format of sha256sum and `shasum -a 256`, for every package of q there and those just
# made (which are still in cpack's work folder at this point).
file(GLOB packages ${CPACK_PACKAGE_DIRECTORY}/q-*.tar.gz
     ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_*.deb)
set(names)
foreach(package IN LISTS packages CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  string(MAKE_C_IDENTIFIER "${name}" key)
  file(SHA256 ${package} sum_${key})
  list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  string(MAKE_C_IDENTIFIER "${name}" key)
  string(APPEND sums "${sum_${key}}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
