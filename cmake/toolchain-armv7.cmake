# Cross build for 32-bit ARM (armv7-a with NEON, hard float) with Debian's
# arm-linux-gnueabihf toolchain and the :armhf multiarch packages.
# Tests run under qemu-arm through CTest's emulator.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(BRIVO_MULTIARCH arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The armhf multiarch packages provide the loader and libc at the usual places, so
# the guest sees the same root as the host (the cross toolchain's own loader is
# an older build that does not match libc6:armhf).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
