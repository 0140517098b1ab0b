# Installing on Linux as a Linux program: the two programs in bin/, the user
# documentation in share/doc/quarvel/ and man pages written at build time from
# that documentation; `make deb` packs the same tree as a Debian package (CPack).
include(GNUInstallDirs)

set(MAN_DIR ${CMAKE_SOURCE_DIR}/tools/man)
add_executable(md_to_man ${MAN_DIR}/md_to_man.cpp)
set(MAN_PAGES)
foreach(page quarvel quarvel-builtin)
  # quarvel(1) is the whole documentation; quarvel-builtin(1) says how that edition
  # differs. Both end with FILES and SEE ALSO.
  if(page STREQUAL "quarvel")
    set(summary "edit the file tables and BIG archives of the 2004-2006 EA Sports football games")
    set(sources ${CMAKE_SOURCE_DIR}/docs/command-line.md ${CMAKE_SOURCE_DIR}/docs/scripting.md
                ${MAN_DIR}/files.md ${MAN_DIR}/see-also-quarvel.md)
  else()
    set(summary "the earlier edition of quarvel, with its game table built in")
    set(sources ${MAN_DIR}/quarvel-builtin.md ${MAN_DIR}/files.md
                ${MAN_DIR}/see-also-quarvel-builtin.md)
  endif()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND md_to_man ${CMAKE_BINARY_DIR}/man/${page}.1 ${page} ${summary} ${sources}
    DEPENDS md_to_man ${sources}
    COMMENT "Writing the man page ${page}.1"
    VERBATIM)
  list(APPEND MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1)
endforeach()
add_custom_target(man ALL DEPENDS ${MAN_PAGES})

install(TARGETS quarvel quarvel-builtin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/command-line.md
              ${CMAKE_SOURCE_DIR}/docs/scripting.md ${CMAKE_SOURCE_DIR}/docs/platforms.md
              ${CMAKE_SOURCE_DIR}/docs/performance.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/examples DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION 4.9.1200)
set(CPACK_PACKAGE_CONTACT "Quarvel developers <quarvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "edits the file tables and BIG archives of the 2004-2006 EA Sports football games")
# One text: several quoted arguments would make a list, joined by ";" in the package.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quarvel adds, replaces, extracts and deletes files in the fifa.fat file systems and BIG\n"
    "archives of FIFA 2005 to FIFA 07, driven by scripts written on Windows or Linux.\n"
    "Games installed under Wine are found through the Wine prefix's registry.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies as the programs link them (libc6, libstdc++6, libgcc-s1, libxml2).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The package and its staging tree stay in the build directory, wherever cpack runs.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
