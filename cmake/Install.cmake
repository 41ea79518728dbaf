# Installation: the library with its versioned SONAME, the C header, the
# public C++ headers, the quorvane tool, a CMake package (find_package(Quorvane)
# gives Quorvane::quorvane), a pkg-config file and the Python module.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
set(QUORVANE_INSTALL_CXXINCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)
set(QUORVANE_INSTALL_PYTHONDIR ${CMAKE_INSTALL_DATADIR}/quorvane/python)

# Installed consumers find <quorvane.h>, <quorvane_export.h> and
# <quorvane_version.h> in include/ and the public C++ headers as
# <quorvane/tailprob/...>; include/ is the one folder on their path.
target_include_directories(quorvane PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS quorvane EXPORT QuorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvane.h ${PROJECT_SOURCE_DIR}/include/quorvane_export.h
  ${QUORVANE_GENERATED_INCLUDE_DIR}/quorvane_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(header ${QUORVANE_PUBLIC_HEADERS})
  get_filename_component(_dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${QUORVANE_INSTALL_CXXINCLUDEDIR}/${_dir})
endforeach()

if(TARGET quorvane_cli)
  # The tool finds the library relative to itself wherever the prefix lands.
  file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(quorvane_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  install(TARGETS quorvane_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The CMake package.
install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
  INSTALL_DESTINATION ${QUORVANE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  DESTINATION ${QUORVANE_INSTALL_CMAKEDIR})

# pkg-config: every path relative to the file itself, so that the installed
# tree may move.
set(_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUORVANE_PC_TO_PREFIX /${_pcdir} /)
string(REGEX REPLACE "/$" "" QUORVANE_PC_TO_PREFIX "${QUORVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${_pcdir})

# The Python module with its type marker and its version (the project's, as
# pip's build writes it), and a link to the library beside the package so
# that it loads without QUORVANE_LIBRARY.
configure_file(${CMAKE_CURRENT_LIST_DIR}/python_version.py.in ${PROJECT_BINARY_DIR}/python/_version.py @ONLY)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/quorvane DESTINATION ${QUORVANE_INSTALL_PYTHONDIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/_version.py DESTINATION ${QUORVANE_INSTALL_PYTHONDIR}/quorvane)
file(RELATIVE_PATH _py_to_lib /${QUORVANE_INSTALL_PYTHONDIR}/quorvane /${CMAKE_INSTALL_LIBDIR})
install(CODE "
  set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUORVANE_INSTALL_PYTHONDIR}/quorvane/libquorvane.so.${PROJECT_VERSION_MAJOR}\")
  message(STATUS \"Installing: \${_link}\")
  file(CREATE_LINK \"${_py_to_lib}/libquorvane.so.${PROJECT_VERSION_MAJOR}\" \"\${_link}\" SYMBOLIC)
")
