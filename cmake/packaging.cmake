# What `cmake --install` puts where, and the package `cpack` makes of it:
# from the MinGW-w64 build a zip to unpack anywhere (the two programs, the
# README as text, a start text for people who double-click, the samples),
# from a Linux build a Debian package (the programs in /usr/bin and their
# man pages).

set(CPACK_PACKAGE_NAME timconv)
set(CPACK_PACKAGE_VENDOR "timconv developers")
set(CPACK_PACKAGE_CONTACT "timconv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "converts a PlayStation game's TIM pictures into BMP files and back")
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  # Everything at the top of the zip's one folder, beside the programs.
  install(TARGETS timconv timpack RUNTIME DESTINATION .)
  # Text files as Notepad expects them: CRLF line ends.
  set(TIMCONV_PACKAGE_TEXT_DIR ${PROJECT_BINARY_DIR}/package-text)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme_text)
  string(REPLACE "\r\n" "\n" readme_text "${readme_text}")
  string(REPLACE "\n" "\r\n" readme_text "${readme_text}")
  file(WRITE ${TIMCONV_PACKAGE_TEXT_DIR}/README.txt "${readme_text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-start.txt ${TIMCONV_PACKAGE_TEXT_DIR}/HOW-TO-START.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${TIMCONV_PACKAGE_TEXT_DIR}/README.txt ${TIMCONV_PACKAGE_TEXT_DIR}/HOW-TO-START.txt
          DESTINATION .)
  # The start text's example commands work on these.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION samples)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME timconv-${PROJECT_VERSION}-windows-x64)
else()
  include(GNUInstallDirs)
  install(TARGETS timconv timpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The man pages, compressed as Debian has them (gzip -n: no name or time
  # in the header, so the package's bytes do not depend on the build's time).
  find_program(TIMCONV_GZIP gzip)
  foreach(page timconv.1 timpack.1)
    set(source ${PROJECT_SOURCE_DIR}/docs/${page})
    if(TIMCONV_GZIP)
      set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${TIMCONV_GZIP} -9nc ${source} > ${compressed}
        DEPENDS ${source}
        COMMENT "Compressing the man page ${page}")
      list(APPEND TIMCONV_MAN_PAGES ${compressed})
    else()
      list(APPEND TIMCONV_MAN_PAGES ${source})
    endif()
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${TIMCONV_MAN_PAGES})
  install(FILES ${TIMCONV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "timconv developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION
    "timconv reads the picture files of a PlayStation game (TIM images, plain or\n"
    "packed, offset-table archives and composite groups) and writes every picture\n"
    "they hold as a Windows BMP file. timpack puts edited BMP files back into the\n"
    "game's files, checking that every picture reads back as it must.")
  list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
  # The libraries the programs link (libc, libstdc++, libgcc), with their
  # versions, as dpkg-shlibdeps finds them; by hand without it.
  find_program(TIMCONV_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TIMCONV_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libpng16-16, zlib1g")
  endif()
endif()

include(CPack)

# The man pages list every option of the programs' --help texts.
if(TIMCONV_TESTS AND NOT WIN32 AND TIMCONV_PYTHON)
  add_test(NAME man_pages_list_every_option
           COMMAND ${TIMCONV_PYTHON} ${PROJECT_SOURCE_DIR}/tests/package/man_pages.py
                   ${PROJECT_SOURCE_DIR}/docs $<TARGET_FILE:timconv> $<TARGET_FILE:timpack>)
endif()
