# SPDX-License-Identifier: MIT
#
# amx_install_man_page(SOURCE SECTION) compresses the manual page SOURCE (in
# the calling folder) with gzip -9n at build time and installs it into
# share/man/manSECTION, as Debian's policy asks.
include_guard(GLOBAL)
find_program(GZIP_PROGRAM gzip REQUIRED)

function(amx_install_man_page source section)
    get_filename_component(name "${source}" NAME)
    set(input "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP_PROGRAM} -DINPUT=${input} -DOUTPUT=${output}
                -P ${PROJECT_SOURCE_DIR}/data/gzip.cmake
        DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/data/gzip.cmake
        COMMENT "Compressing the manual page ${name}"
        VERBATIM)
    add_custom_target(man-${name} ALL DEPENDS "${output}")
    install(FILES "${output}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
