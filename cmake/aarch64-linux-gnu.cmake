# A cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu. Programs of the build
# (the tests, GoogleTest's listing of them) run under qemu-user (Debian's qemu-user), with the
# arm64 C and C++ libraries installed through multiarch (dpkg --add-architecture arm64; libc6,
# libstdc++6 and libgtest-dev of arm64), so that the arm64 loader finds them where a system of
# that processor has them. qemu is not pointed at the cross toolchain's folder with -L: it would
# then look for every absolute path there first, and an open of / would open that folder.
#   cmake --preset aarch64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(Q_QEMU_AARCH64 qemu-aarch64)
if(Q_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${Q_QEMU_AARCH64})
endif()

# CMake packages (GoogleTest's) are then looked for in /usr/lib/aarch64-linux-gnu/cmake, where
# multiarch puts them, and not in the build machine's own folder.
