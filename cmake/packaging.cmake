# Installation and packages: a .deb of the Linux programs, a zip and an MSI of the Windows program
# (scripts/package).
# The project's version is the one source of every version shown: programs, resources and package names.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME fetchwell)
set(CPACK_PACKAGE_VENDOR Quillfen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download the test reports of a ZT914 electrical-safety analyzer")
set(CPACK_PACKAGE_CONTACT "Fetchwell maintainers <fetchwell@quillfen.invalid>")

if(WIN32)
  # The program as shipped (stripped), its README and the licence, with the CR LF line ends Notepad expects.
  install(PROGRAMS ${FETCHWELL_SHIPPED_EXE} DESTINATION .)
  configure_file(packaging/windows/README.txt ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME fetchwell-${PROJECT_VERSION}-win64)

  # The installer, built with wixl (Debian's wixl package, from msitools) from the same files as the zip. The
  # MSI's version is the given one (the tests make an older one to upgrade from).
  find_program(FETCHWELL_WIXL wixl REQUIRED)
  function(fetchwell_add_msi target output version)
    set(files ${CMAKE_BINARY_DIR}/packaging/${target})
    file(MAKE_DIRECTORY ${files})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${FETCHWELL_SHIPPED_EXE} ${CMAKE_BINARY_DIR}/packaging/README.txt
              ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt ${PROJECT_SOURCE_DIR}/src/platform/windows/fetchwell.ico
              ${files}
      COMMAND ${FETCHWELL_WIXL} -a x64 -D Version=${version} -o ${output}
              ${PROJECT_SOURCE_DIR}/packaging/windows/fetchwell.wxs
      WORKING_DIRECTORY ${files}
      DEPENDS fetchwell_shipped ${FETCHWELL_SHIPPED_EXE} ${PROJECT_SOURCE_DIR}/packaging/windows/fetchwell.wxs
              ${CMAKE_BINARY_DIR}/packaging/README.txt ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
              ${PROJECT_SOURCE_DIR}/src/platform/windows/fetchwell.ico
      COMMENT "Building ${output} with wixl")
    add_custom_target(${target} ALL DEPENDS ${output})
  endfunction()
  set(FETCHWELL_MSI ${CMAKE_BINARY_DIR}/fetchwell-${PROJECT_VERSION}-win64.msi)
  fetchwell_add_msi(fetchwell_msi ${FETCHWELL_MSI} ${PROJECT_VERSION})
else()
  install(TARGETS fetchwell-cli fetchwell-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages and the changelog go in compressed, without name or time stamp, so a rebuild is the same bytes.
  function(fetchwell_gzip source compressed)
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${compressed} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
  endfunction()
  foreach(program fetchwell fetchwell-cli fetchwell-sim)
    configure_file(packaging/man/${program}.1 ${CMAKE_BINARY_DIR}/packaging/man/${program}.1 @ONLY)
    fetchwell_gzip(${CMAKE_BINARY_DIR}/packaging/man/${program}.1 ${CMAKE_BINARY_DIR}/packaging/man/${program}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # bash-completion loads a command's completion from here the first time it is completed.
  install(FILES packaging/linux/bash-completion/fetchwell packaging/linux/bash-completion/fetchwell-cli
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # udev reads /usr/lib/udev/rules.d; the rule grants the logged-in user the FTDI bridge (uaccess).
  install(FILES packaging/linux/60-fetchwell-ftdi.rules DESTINATION lib/udev/rules.d)
  # What software centres show, and the licence and release history every Debian package carries.
  install(FILES packaging/linux/com.quillfen.Fetchwell.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  configure_file(packaging/linux/changelog ${CMAKE_BINARY_DIR}/packaging/changelog COPYONLY)
  fetchwell_gzip(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES packaging/linux/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fetchwell)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Debian's own library packages, found by dpkg-shlibdeps
  # CPack puts the summary above this as the synopsis: the text may not repeat it, and keeps under 80 columns.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "Fetchwell copies the records of a ZT914 analyzer, connected by USB through\n"
         "its FTDI USB-serial bridge, into text files, one file per report, and can\n"
         "then have the instrument erase its memory.\n"
         ".\n"
         "This package holds the desktop program (fetchwell), a command-line program\n"
         "for scripts and scheduled downloads (fetchwell-cli), a simulated instrument\n"
         "for trying them out (fetchwell-sim) and a udev rule that lets the user\n"
         "logged in at the computer use the bridge.")
  configure_file(packaging/linux/postinst ${CMAKE_BINARY_DIR}/packaging/postinst @ONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
