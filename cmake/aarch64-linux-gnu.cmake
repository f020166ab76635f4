# Builds zunk-bootstrap for 64-bit ARM Linux (aarch64) on an x86-64 Debian
# machine, with Debian's cross compiler and the arm64 libraries of Debian's
# multiarch (scripts/install-deps --arm64 installs both):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64
#
# The programs that the build and the tests run on this machine are built for
# it, in a native build of the same tree that the cross build configures and
# builds in build-arm64/native (see cmake/NativeTools.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The multiarch directories: /usr/lib/aarch64-linux-gnu for libraries and
# CMake packages (libz.a, libdeflate.a, GoogleTest); the headers in /usr/include
# are the same for every architecture.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
