# A static build against musl (Debian's musl-tools) with the system's g++: musl's specs file
# puts its headers and libraries in place of glibc's, libstdc++ lends only its headers, and the
# C driver links, so that no C++ run-time library can enter the program. q's own code needs
# none: no exceptions, RTTI, iostreams or allocating library types.
#   cmake --preset musl   (or -DCMAKE_TOOLCHAIN_FILE=cmake/musl-gcc.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/musl_specs.cmake)
if(NOT EXISTS ${Q_MUSL_SPECS})
  message(FATAL_ERROR "${Q_MUSL_SPECS} is missing: install musl-tools")
endif()
set(CMAKE_CXX_COMPILER g++)

# libstdc++'s header folders, as g++ itself searches them: the specs file drops every default
# include folder.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE status)
string(REGEX MATCHALL "\n /[^\n]*/c[+][+]/[^\n]*" cxx_include_dirs "${search}")
set(flags "-specs ${Q_MUSL_SPECS}")
foreach(dir IN LISTS cxx_include_dirs)
  string(STRIP "${dir}" dir)
  string(APPEND flags " -isystem ${dir}")
endforeach()
# The one place where libstdc++'s headers are made to work with musl (see the header).
string(APPEND flags " -include ${CMAKE_CURRENT_LIST_DIR}/musl/libstdcxx_on_musl.h")
set(CMAKE_CXX_FLAGS_INIT "${flags} -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The C driver: it links the C library and libgcc, never libstdc++.
find_program(Q_MUSL_C_DRIVER gcc REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
    "${Q_MUSL_C_DRIVER} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

# Only q is built: the tests, GoogleTest and the benchmarks need the C++ run-time library.
set(Q_WITHOUT_CXX_RUNTIME ON)
