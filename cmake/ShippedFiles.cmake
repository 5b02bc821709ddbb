# A built program runs like an installed one: assets/ and extension/ are copied beside its executable, the
# only place it looks for them, and copied afresh whenever one of their files changes.
file(GLOB_RECURSE orlinth_shipped_files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/assets/* ${PROJECT_SOURCE_DIR}/extension/*)

function(orlinth_ship_files_beside target)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_shipped_files.stamp)
    set(dir $<TARGET_FILE_DIR:${target}>)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/assets ${dir}/extension
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/assets ${dir}/assets
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/extension ${dir}/extension
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${orlinth_shipped_files}
        COMMENT "Copying assets/ and extension/ beside ${target}")
    add_custom_target(${target}_shipped_files ALL DEPENDS ${stamp})
    add_dependencies(${target} ${target}_shipped_files)
endfunction()
