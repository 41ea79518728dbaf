# quorvane_target_options(TARGET): the compile options of every target this
# project builds, PRIVATE so that a consumer of the library inherits none.
#   -ffp-contract=off: no fused multiply-add, so that every double operation
#     is rounded on its own and results agree to the last bit on every build.
#   Warnings, and with QUORVANE_WERROR (CI builds) warnings as errors.
function(quorvane_target_options target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QUORVANE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
