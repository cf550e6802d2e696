# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The same sources as PE32+, for running the Windows tests under wine64 on
# machines that cannot execute 32-bit programs. Not the product.
set(ZEM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEM_WINDOWS_BUILD win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
