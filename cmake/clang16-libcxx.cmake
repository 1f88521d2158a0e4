# Debian's clang 16 with libc++ (which has std::expected) for the fuzzing
# build: libFuzzer wants clang, and clang 16 with libstdc++ 12 has no
# std::expected.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
