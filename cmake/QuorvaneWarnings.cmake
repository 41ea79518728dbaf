# quorvane_target_options(TARGET): the compile options of every target this
# project builds, PRIVATE so that a consumer of the library inherits none.
#   -ffp-contract=off: no fused multiply-add, so that every double operation
#     is rounded on its own and results agree to the last bit on every build.
#   Warnings: -Wall -Wextra, -Wshadow, and -Wconversion (for C++ the
#     narrowing of integers and of floating-point values; its sign-conversion
#     part is left out: it flags every int index into a std::vector, values
#     non-negative by construction, and the casts it would ask for hide more
#     than they find). With QUORVANE_WERROR (CI builds) warnings are errors.
function(quorvane_target_options target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # -Wconversion of C (and of clang) includes the sign conversions.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
    if(QUORVANE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
