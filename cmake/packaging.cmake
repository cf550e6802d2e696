# Release packages, made by scripts/package with cpack in each build tree:
#   Windows build: zemupgrade-<version>-win32.zip with zemupgrade.exe, README.txt,
#                  LICENSE.txt and SHA256SUMS;
#   native build:  zemupgrade_<version>_amd64.deb with zemupgrade and zem-sim in /usr/bin,
#                  their manual pages in /usr/share/man/man1, and the README, copyright
#                  and changelog.gz in /usr/share/doc/zemupgrade.
# The version is the project's, the one the VERSIONINFO of zemupgrade.exe carries; the
# newest entry of packaging/changelog must name it, and its date is the release date:
# the date of the manual pages and of every file in both archives.
# Only the programs named here are installed: no test program or file goes into a package.
set(CPACK_PACKAGE_NAME zemupgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zemupgrade")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware upgrade for ZEM telephone adapters")
set(CPACK_STRIP_FILES ON)
set(ZEM_MAINTAINER "zemupgrade developers <zemupgrade@example.org>")

# The newest changelog entry: "zemupgrade (VERSION) ..." first, its " -- NAME <MAIL>  DATE" after.
set(zem_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zem_changelog} ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${zem_changelog} zem_text)
string(REGEX MATCH "^zemupgrade \\(([^)]+)\\)" zem_head "${zem_text}")
set(ZEM_CHANGELOG_VERSION ${CMAKE_MATCH_1})
string(REGEX MATCH "\n -- [^\n]*>  ([^\n]+)" zem_trailer "${zem_text}")
set(zem_date ${CMAKE_MATCH_1})
if(NOT zem_head OR NOT zem_trailer)
  message(FATAL_ERROR "${zem_changelog}: the first entry has no \"zemupgrade (VERSION)\" line or no \" -- NAME <MAIL>  DATE\" line")
endif()
execute_process(COMMAND date -u -d "${zem_date}" "+%s %Y-%m-%d"
                OUTPUT_VARIABLE zem_dates OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zem_failed)
if(zem_failed)
  message(FATAL_ERROR "${zem_changelog}: \"${zem_date}\" is not a date")
endif()
separate_arguments(zem_dates)
list(GET zem_dates 0 ZEM_RELEASE_EPOCH)
list(GET zem_dates 1 ZEM_RELEASE_DATE)
# Read by cpack: it dates every file of the archives with the release date, so that a
# package made again from the same build is the same byte for byte, and it refuses to
# pack a version that the changelog does not name.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/cpack-release.cmake)
set(zem_release "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${ZEM_RELEASE_EPOCH})\nendif()\n")
if(NOT ZEM_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
  set(zem_why "packaging/changelog: the newest entry is ${ZEM_CHANGELOG_VERSION}, the project is ${PROJECT_VERSION}")
  message(WARNING "${zem_why}: cpack will refuse to make the packages")
  string(APPEND zem_release "message(FATAL_ERROR \"${zem_why}: add an entry for ${PROJECT_VERSION}\")\n")
endif()
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "${zem_release}")

# LICENSE: the title, the copyright line, the MIT licence, then "Firmware images" and
# the note on images embedded with ZEM_FIRMWARE_IMAGE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE zem_text)
if(NOT zem_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*)\n\nFirmware images\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line, MIT licence and \"Firmware images\" note")
endif()
set(ZEM_COPYRIGHT ${CMAKE_MATCH_1})
set(zem_licence ${CMAKE_MATCH_2})
set(zem_note ${CMAKE_MATCH_3})

# zem_windows_text(SOURCE TEXT DESTINATION): TEXT with Windows line ends, for Notepad.
function(zem_windows_text source text destination)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# zem_deb822_text(VAR TEXT): TEXT as the continuation lines of a Debian control field:
# each line after one blank, an empty line as " .".
function(zem_deb822_text var text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# zem_gzip(SOURCE OUTPUT): OUTPUT made at build time as dpkg wants it, gzip -9n: no name,
# no time in the header.
function(zem_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zem_windows_platform win64)
  else()
    set(zem_windows_platform win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zemupgrade-${PROJECT_VERSION}-${zem_windows_platform})

  # The README as plain text: without the pictures, which the zip does not carry.
  file(READ ${CMAKE_SOURCE_DIR}/README.md zem_readme)
  set(zem_picture "\n[ \t]*!\\[[^]\n]*\\]\\([^)\n]*\\)[ \t]*\n")
  while(zem_readme MATCHES "${zem_picture}")  # again for pictures on consecutive lines
    string(REGEX REPLACE "${zem_picture}" "\n" zem_readme "${zem_readme}")
  endwhile()
  string(REGEX REPLACE "\n\n\n+" "\n\n" zem_readme "${zem_readme}")
  # A byte order mark, so that every Notepad reads the text as UTF-8.
  string(ASCII 239 187 191 zem_bom)
  zem_windows_text(${CMAKE_SOURCE_DIR}/README.md "${zem_bom}${zem_readme}" ${CMAKE_BINARY_DIR}/package/README.txt)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE zem_text)
  zem_windows_text(${CMAKE_SOURCE_DIR}/LICENSE "${zem_text}" ${CMAKE_BINARY_DIR}/package/LICENSE.txt)

  # No link time in the PE header: the same sources make the same zemupgrade.exe.
  target_link_options(zemupgrade PRIVATE -Wl,--no-insert-timestamp)
  install(TARGETS zemupgrade RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/LICENSE.txt DESTINATION .)
  # Last, over the files as they go into the archive (zemupgrade.exe already stripped).
  install(CODE [[
    set(zem_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(zem_sums "")
    foreach(zem_name zemupgrade.exe README.txt LICENSE.txt)
      file(SHA256 "${zem_dir}/${zem_name}" zem_hash)
      string(APPEND zem_sums "${zem_hash}  ${zem_name}\n")
    endforeach()
    file(WRITE "${zem_dir}/SHA256SUMS" "${zem_sums}")
  ]])
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zemupgrade_<version>_<architecture>.deb
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends worked out by dpkg-shlibdeps
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEM_MAINTAINER}")
  # The first line of the control file's Description is the summary above.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zemupgrade upgrades the firmware of one ZEM telephone adapter from a PC on the\n"
    "same IP network: a wizard in the terminal, the image served by its own TFTP\n"
    "server. zem-sim is a simulated adapter to try it against.")

  # The documentation of the .deb, made by the target package-docs: the manual pages
  # dated and versioned from the changelog, the copyright file in Debian's
  # machine-readable format from LICENSE, everything compressed as Debian wants.
  set(zem_docs ${CMAKE_BINARY_DIR}/package)
  set(zem_pages "")
  foreach(zem_page zemupgrade.1 zem-sim.1)
    configure_file(${CMAKE_SOURCE_DIR}/man/${zem_page}.in ${zem_docs}/${zem_page} @ONLY)
    zem_gzip(${zem_docs}/${zem_page} ${zem_docs}/${zem_page}.gz)
    list(APPEND zem_pages ${zem_docs}/${zem_page}.gz)
  endforeach()
  zem_gzip(${zem_changelog} ${zem_docs}/changelog.gz)
  zem_deb822_text(ZEM_LICENCE_TEXT "${zem_licence}")
  zem_deb822_text(ZEM_FIRMWARE_NOTE "${zem_note}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${zem_docs}/copyright @ONLY)
  add_custom_target(package-docs ALL DEPENDS ${zem_pages} ${zem_docs}/changelog.gz)

  # As Debian links and strips its own programs: every symbol bound at start, so that
  # the relocations can be read-only from then on; no .comment or .note section.
  foreach(zem_program zemupgrade zem-sim)
    target_link_options(${zem_program} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endforeach()
  install(TARGETS zemupgrade zem-sim RUNTIME DESTINATION bin)
  install(CODE "
    foreach(zem_program zemupgrade zem-sim)
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${zem_program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  ")
  install(FILES ${zem_pages} DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${zem_docs}/copyright ${zem_docs}/changelog.gz
          DESTINATION share/doc/zemupgrade)
endif()

include(CPack)
