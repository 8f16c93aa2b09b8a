# orvan_stripped_program(<target> <output>)
# Writes <output>, the target's program without its symbols and debug
# information, and <output>.debug beside it, which keeps them. The program's
# debug link names that file, so a debugger started on the program (or on a
# file that begins with it, like an installer with its payload appended)
# finds it in the same folder. What ships is the small program; crashes of
# it still symbolise against the kept file.
include_guard(GLOBAL)

if(NOT CMAKE_OBJCOPY)
    find_program(CMAKE_OBJCOPY objcopy)
endif()

function(orvan_stripped_program target output)
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "objcopy is needed to strip ${target} into ${output}")
    endif()
    get_filename_component(_dir ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output} ${output}.debug
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${output}.debug
        # The link records the debug file's name (not its folder) and checksum.
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${output}.debug
                $<TARGET_FILE:${target}> ${output}
        DEPENDS ${target}
        COMMENT "Stripping ${target} into ${output}"
        VERBATIM)
endfunction()
