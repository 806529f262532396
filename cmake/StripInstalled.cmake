# cmake -DOBJCOPY=<objcopy> -DKEEP=<ON|OFF> -DFILE=<installed binary> -P StripInstalled.cmake
# Strips an installed binary of its symbol table and debug information; with KEEP both go into
# .debug/<name>.debug beside it, linked from the binary. Its dynamic symbols stay.
get_filename_component(folder "${FILE}" DIRECTORY)
get_filename_component(name "${FILE}" NAME)
set(debug "${folder}/.debug/${name}.debug")
if(KEEP)
    file(MAKE_DIRECTORY "${folder}/.debug")
    execute_process(COMMAND ${OBJCOPY} --only-keep-debug "${FILE}" "${debug}"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${OBJCOPY} --strip-all "${FILE}" COMMAND_ERROR_IS_FATAL ANY)
if(KEEP)
    execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${debug} "${FILE}"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
