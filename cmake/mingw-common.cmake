# What both mingw-w64 toolchains share; the including file sets ZEM_MINGW_PREFIX,
# CMAKE_SYSTEM_PROCESSOR and ZEM_WINDOWS_BUILD (win32 or win64).
set(CMAKE_SYSTEM_NAME Windows)
# The posix threading variant: googletest for the Windows test programs needs std::mutex.
set(CMAKE_C_COMPILER ${ZEM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEM_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests built for Windows run under the Wine loader of their own word size,
# which tests/wine-loader names.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tests/wine-loader ${ZEM_WINDOWS_BUILD}
  OUTPUT_VARIABLE ZEM_WINE_LOADER OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEM_WINE_LOADER})
