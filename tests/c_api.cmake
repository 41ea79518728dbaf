# The C interface as a host sees it: the header compiled as C, the library
# loaded with dlopen and searched by name, and its dynamic symbol table.

add_executable(quorvane_c_header c_api/header_use.c)
set_target_properties(quorvane_c_header PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(quorvane_c_header PRIVATE -pedantic)
target_link_libraries(quorvane_c_header PRIVATE quorvane m)
quorvane_target_options(quorvane_c_header)
add_test(NAME c_api.header_from_c COMMAND quorvane_c_header)

add_executable(quorvane_c_null_arguments c_api/null_arguments.c)
set_target_properties(quorvane_c_null_arguments PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(quorvane_c_null_arguments PRIVATE -pedantic)
target_link_libraries(quorvane_c_null_arguments PRIVATE quorvane m)
quorvane_target_options(quorvane_c_null_arguments)
add_test(NAME c_api.null_arguments COMMAND quorvane_c_null_arguments)

add_executable(quorvane_c_permutation_limits c_api/permutation_limits.c)
set_target_properties(quorvane_c_permutation_limits PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
target_link_libraries(quorvane_c_permutation_limits PRIVATE quorvane m)
quorvane_target_options(quorvane_c_permutation_limits)
add_test(NAME c_api.permutation_limits COMMAND quorvane_c_permutation_limits)

add_executable(quorvane_c_dlopen c_api/dlopen_check.c)
set_target_properties(quorvane_c_dlopen PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
target_link_libraries(quorvane_c_dlopen PRIVATE ${CMAKE_DL_LIBS} m)
quorvane_target_options(quorvane_c_dlopen)
add_dependencies(quorvane_c_dlopen quorvane)
add_test(NAME c_api.dlopen COMMAND quorvane_c_dlopen $<TARGET_FILE:quorvane>)

find_program(QUORVANE_NM nm)
if(QUORVANE_NM)
  add_test(NAME c_api.exports COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/c_api/exports.sh $<TARGET_FILE:quorvane>
                                    ${PROJECT_SOURCE_DIR}/include/quorvane.h ${PROJECT_SOURCE_DIR}/docs/embedding.md)
endif()
