# A cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu. Programs of the build
# (the tests, GoogleTest's listing of them) run under qemu-user (Debian's qemu-user), pointed at
# the cross toolchain's libraries; GoogleTest is Debian's libgtest-dev:arm64, installed through
# multiarch (dpkg --add-architecture arm64) into /usr/lib/aarch64-linux-gnu.
#   cmake --preset aarch64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(Q_CROSS_SYSROOT /usr/aarch64-linux-gnu)
find_program(Q_QEMU_AARCH64 qemu-aarch64)
if(Q_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${Q_QEMU_AARCH64} -L ${Q_CROSS_SYSROOT})
endif()

# CMake packages (GoogleTest's) are then looked for in /usr/lib/aarch64-linux-gnu/cmake, where
# multiarch puts them, and not in the build machine's own folder.
