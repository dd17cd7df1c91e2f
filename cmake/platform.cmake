# What the platform offers, found at configure time and handed to every target as compile
# definitions: Q_HAVE_NAME is 1 where NAME is available and undefined where it is not, so that
# the source chooses each fallback with #if.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)

# GNU and BSD extensions such as memrchr are declared only on request with glibc and musl.
set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
set(CMAKE_REQUIRED_QUIET ON)

# The backward byte search of glibc, musl and FreeBSD; macOS lacks it. Called, not taken by
# address: C++ declares it twice, for const and mutable bytes.
check_cxx_source_compiles([[
#include <string.h>
int main(int argc, char** argv) { return memrchr(argv[0], 'q', argc) != nullptr; }]]
  Q_HAVE_MEMRCHR)
# CPUID on x86, without libgcc's __cpu_model (which Apple's toolchain lacks).
check_cxx_source_compiles([[
#include <cpuid.h>
int main() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) ? 0 : 1;
}]] Q_HAVE_CPUID_H)
# glibc's record of what the processor runs, made at start-up for its own string functions:
# reading it runs no CPUID, which costs microseconds in a virtual machine.
check_cxx_source_compiles([[
#include <sys/platform/x86.h>
int main() { return CPU_FEATURE_ACTIVE(AVX2) ? 0 : 1; }]] Q_HAVE_X86_PLATFORM_H)
check_cxx_symbol_exists(SEEK_HOLE "unistd.h" Q_HAVE_SEEK_HOLE)
check_cxx_symbol_exists(nanosleep "time.h" Q_HAVE_NANOSLEEP)
# Folders opened only to be looked at and walked through, without the right to list them: Linux's
# O_PATH, else POSIX's O_SEARCH where the system has it, else they are opened for reading.
check_cxx_symbol_exists(O_PATH "fcntl.h" Q_HAVE_O_PATH)
check_cxx_symbol_exists(O_SEARCH "fcntl.h" Q_HAVE_O_SEARCH)
# The lock that keeps two rewrites of the history from running at once (BSD, Linux, macOS).
check_cxx_symbol_exists(flock "sys/file.h" Q_HAVE_FLOCK)
# Writing a file's range to the disk started without waiting for it (Linux); elsewhere the sync
# that follows writes it all.
check_cxx_symbol_exists(sync_file_range "fcntl.h" Q_HAVE_SYNC_FILE_RANGE)
# Access ACLs read from a descriptor as Linux stores them, in the system.posix_acl_access
# attribute (read without libacl); elsewhere the trust rule goes by the mode bits. macOS's
# fgetxattr takes more arguments and does not compile here.
check_cxx_source_compiles([[
#include <sys/xattr.h>
#include <cerrno>
int main(int argc, char** argv) {
  char value[64];
  const long got = fgetxattr(argc, "system.posix_acl_access", value, sizeof value) +
                   getxattr(argv[0], "system.posix_acl_access", value, sizeof value);
  return got < 0 && errno == ENODATA;
}]] Q_HAVE_LINUX_XATTR)
# The system's random source, for names that nobody can guess: getrandom (Linux, FreeBSD 12),
# else arc4random_buf (the BSDs, macOS), else /dev/urandom is read.
check_cxx_symbol_exists(getrandom "sys/random.h" Q_HAVE_GETRANDOM)
check_cxx_symbol_exists(arc4random_buf "stdlib.h" Q_HAVE_ARC4RANDOM_BUF)
# A descriptor that becomes readable when a process ends, so that a process can wait for one that
# is not its child (Linux 5.3): the system call by number, as older C libraries have no wrapper.
# Elsewhere the waiter looks for the process once a second.
check_cxx_source_compiles([[
#include <sys/syscall.h>
#include <unistd.h>
int main() { return static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0)); }]]
  Q_HAVE_PIDFD_OPEN)
# Closing every descriptor from a number on in one call (glibc 2.34, musl, the BSDs); elsewhere
# one by one up to the limit.
check_cxx_symbol_exists(closefrom "unistd.h" Q_HAVE_CLOSEFROM)
# Putting a range's pages in place with one call instead of a fault each (Linux 5.14); elsewhere,
# or on an older kernel, each page faults when first written.
check_cxx_symbol_exists(MADV_POPULATE_WRITE "sys/mman.h" Q_HAVE_MADV_POPULATE_WRITE)
# musl names itself by no macro: on Linux, a C library that is neither glibc nor another known
# one is taken for musl. Its memrchr is a plain byte loop, so q's own search is used there.
check_cxx_source_compiles([[
#include <string.h>
#if !defined(__linux__) || defined(__GLIBC__) || defined(__UCLIBC__) || defined(__BIONIC__)
#error not musl
#endif
int main() { return 0; }]] Q_LIBC_IS_MUSL)

unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_QUIET)

foreach(name Q_HAVE_MEMRCHR Q_HAVE_CPUID_H Q_HAVE_X86_PLATFORM_H Q_HAVE_SEEK_HOLE Q_HAVE_NANOSLEEP
             Q_HAVE_O_PATH Q_HAVE_O_SEARCH Q_HAVE_FLOCK
             Q_HAVE_SYNC_FILE_RANGE Q_HAVE_LINUX_XATTR Q_HAVE_GETRANDOM
             Q_HAVE_ARC4RANDOM_BUF Q_HAVE_PIDFD_OPEN Q_HAVE_CLOSEFROM
             Q_HAVE_MADV_POPULATE_WRITE)
  if(${name})
    add_compile_definitions(${name}=1)
  endif()
endforeach()
if(Q_LIBC_IS_MUSL)
  add_compile_definitions(Q_SLOW_MEMRCHR=1)
endif()

# A static link: on Linux only (macOS has none, and the BSDs' is discouraged), and only where the
# C and C++ libraries come as archives too (Fedora, for one, ships glibc's on request only).
set(Q_LINK_STATIC OFF)
if(Q_STATIC AND NOT Q_SANITIZE)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
#include <cstring>
int main(int argc, char** argv) { return static_cast<int>(strlen(argv[argc - 1])); }]]
      Q_STATIC_LINK_WORKS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    unset(CMAKE_REQUIRED_QUIET)
    if(Q_STATIC_LINK_WORKS)
      set(Q_LINK_STATIC ON)
    else()
      message(STATUS "No static C or C++ library here: q is linked dynamically")
    endif()
  else()
    message(STATUS "Static links are made on Linux only: q is linked dynamically")
  endif()
endif()

# A program linked statically against glibc cannot safely load the name-service modules built for
# its shared library (libnss_systemd's crashes it): there the trust rule asks the group and user
# databases through their files alone (/etc/group, /etc/passwd), which glibc holds itself.
# (The linker still warns that getgrgid and getpwent need the shared libraries at run time.)
set(Q_NSS_FILES_ONLY OFF)
if(Q_LINK_STATIC)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#include <nss.h>
int main() { return __nss_configure_lookup("group", "files"); }]] Q_HAVE_NSS_CONFIGURE_LOOKUP)
  unset(CMAKE_REQUIRED_QUIET)
  if(Q_HAVE_NSS_CONFIGURE_LOOKUP)
    set(Q_NSS_FILES_ONLY ON)
    add_compile_definitions(Q_NSS_FILES_ONLY=1)
  endif()
endif()

set(found)
foreach(name Q_HAVE_MEMRCHR Q_HAVE_CPUID_H Q_HAVE_X86_PLATFORM_H Q_HAVE_SEEK_HOLE Q_HAVE_NANOSLEEP
             Q_HAVE_O_PATH Q_HAVE_O_SEARCH Q_HAVE_FLOCK
             Q_HAVE_SYNC_FILE_RANGE Q_HAVE_LINUX_XATTR Q_HAVE_GETRANDOM
             Q_HAVE_ARC4RANDOM_BUF Q_HAVE_PIDFD_OPEN Q_HAVE_CLOSEFROM Q_LIBC_IS_MUSL Q_LINK_STATIC
             Q_NSS_FILES_ONLY)
  if(${name})
    list(APPEND found ${name})
  endif()
endforeach()
list(JOIN found " " found)
message(STATUS "Platform: ${found}")
