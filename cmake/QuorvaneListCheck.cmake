# quorvane_check_listed(DIR PATTERNS LISTED): stops the configure, naming the
# files, when a file in DIR that matches one of PATTERNS (relative globs,
# ";"-separated) is missing from LISTED (paths relative to DIR). The lists of
# sources, headers and tests are written out by hand; this keeps a new file
# from being left out of the build, the installed headers or the suite
# without anyone noticing.
function(quorvane_check_listed dir patterns listed)
  set(_globs "")
  foreach(p ${patterns})
    list(APPEND _globs ${dir}/${p})
  endforeach()
  file(GLOB _present RELATIVE ${dir} ${_globs})
  set(_missing "")
  foreach(f ${_present})
    list(FIND listed ${f} _at)
    if(_at EQUAL -1)
      list(APPEND _missing ${f})
    endif()
  endforeach()
  if(_missing)
    string(REPLACE ";" " " _missing "${_missing}")
    message(FATAL_ERROR "Quorvane: not in the lists of ${CMAKE_CURRENT_LIST_FILE}: ${_missing}; add each in its folder's list")
  endif()
endfunction()
