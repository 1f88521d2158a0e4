# Cross toolchain for running the portable code as 32-bit x86 programs (the
# data model of the shipped exe: 32-bit pointers, size_t and time arithmetic
# in 32-bit registers). Linked statically and run under qemu-i386, since the
# kernel here refuses 32-bit binaries. The i386 -dev packages come from
# Debian's multiarch archive (see scripts/bootstrap.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The libraries' multiarch headers (e.g. openssl/configuration.h) sit in a
# folder the cross compiler does not search; it comes last, so the C
# library's headers stay those of the cross compiler's own C library.
# time_t is 64 bits wide, as in the shipped exe (mingw-w64's default), so the
# dates past 2038 that the tests use behave as on Windows.
set(_ovrin_i386_flags "-idirafter /usr/include/i386-linux-gnu -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${_ovrin_i386_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_ovrin_i386_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only, so nothing asks for a 32-bit loader at run time.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
get_filename_component(_ovrin_qemu_run ${CMAKE_CURRENT_LIST_DIR}/../scripts/qemu-i386-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_ovrin_qemu_run})
set(OVRIN_LINK_STATIC ON)
