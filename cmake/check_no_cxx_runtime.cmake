cmake_minimum_required(VERSION 3.25)
# Fails when q or its library needs any part of the C++ run-time: exceptions and unwinding, RTTI,
# operator new and delete, the library's compiled (not header-only) parts.
#   cmake -DNM=nm -DPROGRAM=q -DLIBRARY=libqcore.a -P check_no_cxx_runtime.cmake
# Without PROGRAM, only the library's own calls are looked at: a static glibc brings unwinding of
# its own into every program.
execute_process(COMMAND ${NM} -u ${LIBRARY} OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
set(linked)
if(PROGRAM)
  execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE linked COMMAND_ERROR_IS_FATAL ANY)
endif()
# Mangled names: std:: (_ZSt, _ZNSt, _ZNKSt), typeinfo (_ZTI, _ZTS), operator new and delete
# (_Znw, _Zna, _Zdl, _Zda). musl's own __cxa_atexit and __cxa_finalize are the C library's.
set(runtime "_ZN?K?St|_ZT[IS]|_Zn[wa]|_Zd[la]|__cxa_|__gxx_personality|_Unwind_")
set(found)
foreach(listing undefined linked)
  string(REGEX MATCHALL "[^\n]*(${runtime})[^\n]*" lines "${${listing}}")
  list(FILTER lines EXCLUDE REGEX "__cxa_(atexit|finalize)")
  if(listing STREQUAL "linked")
    # Header-only templates of the library compiled into q are q's own code.
    list(FILTER lines EXCLUDE REGEX " [tTwWvVrRdDbB] _ZN?K?St")
  endif()
  list(APPEND found ${lines})
endforeach()
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "q uses the C++ run-time library:\n${found}")
endif()
