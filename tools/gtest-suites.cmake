# Writes the CTest tests of a GoogleTest program (run after each build of it): one test a
# suite, whose cases run in one process one after the other, but for the suites ISOLATED
# matches, whose cases each run in a process of their own (a test case per CTest test).
# A process of a sanitizer build costs about a fifth of a second before and after its cases;
# a suite a process saves that for all but one of them.
#   -D EXECUTABLE=program -D EXECUTOR="wrapper" -D WORKING_DIR=dir -D FILTER=gtest-filter
#   -D ISOLATED=regex -D PROPERTIES="name;value;..." -D OUTPUT=file.cmake -D TIMEOUT=seconds
cmake_minimum_required(VERSION 3.25)

set(script "")
# Arguments are written as bracket arguments unless they are plain words.
function(add_command command)
    set(line "${command}(")
    foreach(arg IN LISTS ARGN)
        if(arg MATCHES "[^-./:a-zA-Z0-9_]")
            string(APPEND line " [==[${arg}]==]")
        else()
            string(APPEND line " ${arg}")
        endif()
    endforeach()
    string(APPEND script "${line})\n")
    set(script "${script}" PARENT_SCOPE)
endfunction()

set(list_args --gtest_list_tests)
if(FILTER)
    list(APPEND list_args "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND ${EXECUTOR} "${EXECUTABLE}" ${list_args}
                WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT ${TIMEOUT}
                OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${EXECUTABLE} failed (${result}):\n${output}")
endif()

# Suite lines end in '.', case lines start with two spaces; either may carry a comment
# ("  # GetParam() = ...", "  # TypeParam = ...").
string(REPLACE ";" "\\;" output "${output}")
# Brackets would hold list separators together: they travel as placeholders.
string(REPLACE "[" "<qx-osb>" output "${output}")
string(REPLACE "]" "<qx-csb>" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suite "")
set(cases "")
macro(flush_suite)
    if(suite AND cases)
        if(ISOLATED AND suite MATCHES "${ISOLATED}")
            foreach(case IN LISTS cases)
                set(name "${suite}.${case}")
                add_command(add_test "${name}" ${EXECUTOR} "${EXECUTABLE}" "--gtest_filter=${name}")
                add_command(set_tests_properties "${name}" PROPERTIES
                            WORKING_DIRECTORY "${WORKING_DIR}" SKIP_RETURN_CODE 77 ${PROPERTIES})
            endforeach()
        else()
            add_command(add_test "${suite}" ${EXECUTOR} "${EXECUTABLE}" "--gtest_filter=${suite}.*")
            add_command(set_tests_properties "${suite}" PROPERTIES
                        WORKING_DIRECTORY "${WORKING_DIR}" SKIP_RETURN_CODE 77 ${PROPERTIES})
        endif()
    endif()
    set(cases "")
endmacro()
foreach(line IN LISTS lines)
    string(REPLACE "<qx-osb>" "[" line "${line}")
    string(REPLACE "<qx-csb>" "]" line "${line}")
    if(line MATCHES "^  ")
        string(REGEX REPLACE " +#.*" "" case "${line}")
        string(STRIP "${case}" case)
        if(case)
            list(APPEND cases "${case}")
        endif()
    elseif(line MATCHES "^[^ ].*\\.( *#.*)?$")
        flush_suite()
        string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    endif()
endforeach()
flush_suite()
file(WRITE "${OUTPUT}" "${script}")
