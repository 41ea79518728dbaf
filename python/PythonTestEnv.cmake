# quorvane_python_test_env(VAR): sets VAR to the environment of a Python test
# that loads this build's library with ctypes, or to "SKIP" when such a test
# cannot run in this build (ThreadSanitizer, or no sanitizer runtime to
# preload under AddressSanitizer).
function(quorvane_python_test_env var)
  set(env
    "QUORVANE_LIBRARY=$<TARGET_FILE:quorvane>"
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1")
  if(QUORVANE_SANITIZE STREQUAL "address")
    # An instrumented library loaded into an uninstrumented interpreter needs
    # the sanitizer runtime loaded first, and the C++ runtime with it so that
    # the sanitizer finds the exception functions it intercepts. The
    # interpreter's own leaks are not ours.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${asan}" OR NOT EXISTS "${asan}")
      set(${var} SKIP PARENT_SCOPE)
      return()
    endif()
    list(APPEND env "LD_PRELOAD=${asan}:libstdc++.so.6" "ASAN_OPTIONS=detect_leaks=0" "QUORVANE_SANITIZE=address")
  elseif(QUORVANE_SANITIZE STREQUAL "thread")
    set(${var} SKIP PARENT_SCOPE)
    return()
  endif()
  set(${var} "${env}" PARENT_SCOPE)
endfunction()
