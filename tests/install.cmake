# Installs the build tree into a temporary prefix and builds consumers of
# the installed package (tests/install/run.sh).
set(_install_sanitize "")
if(QUORVANE_SANITIZE STREQUAL "address")
  set(_install_sanitize "-fsanitize=address,undefined")
elseif(QUORVANE_SANITIZE STREQUAL "thread")
  set(_install_sanitize "-fsanitize=thread")
endif()
add_test(NAME install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install/run.sh ${PROJECT_BINARY_DIR}
          ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${_install_sanitize}" ${PROJECT_SOURCE_DIR}
          $<IF:$<BOOL:${QUORVANE_TOOLS}>,ON,OFF> "${QUORVANE_PUBLIC_HEADERS}")
set_tests_properties(install PROPERTIES LABELS install TIMEOUT 300)
